#pragma once

// The command table's rows, one family at a time. Making a row instantiates
// the reading of its arguments and the writing of its answer, so the families
// are made in files of their own: no one file compiles every command's.

#include "commands/row_internal.h"

#include <vector>

namespace quoll::commands {

// Shorthands the rows are written with.
inline constexpr Mode IMMEDIATE = Mode::Immediate;
inline constexpr Mode TASK = Mode::Task;
inline constexpr Runs BLOCKING = Runs::Blocking;
inline constexpr Runs KEYRING = Runs::KeyringBounded;

// Each appends its family's rows to `rows`, in the table's order.
void add_workspace_rows(std::vector<Row>& rows);
void add_history_rows(std::vector<Row>& rows);
void add_request_rows(std::vector<Row>& rows);
void add_secret_rows(std::vector<Row>& rows);
void add_git_rows(std::vector<Row>& rows);
void add_import_rows(std::vector<Row>& rows);
void add_settings_rows(std::vector<Row>& rows);
void add_agent_rows(std::vector<Row>& rows);
void add_host_rows(std::vector<Row>& rows);
void add_dialog_rows(std::vector<Row>& rows);
void add_live_rows(std::vector<Row>& rows);

}
