#pragma once

// The field rows of a saved-request comparison, apart from git so that they
// can be checked on records alone.

#include "model/auth.h"
#include "model/key_value.h"
#include "model/request_body.h"
#include "store/files/stored_request.h"
#include "vcs/diff_file.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::git {

using Rows = std::vector<FieldChange>;

// Appends {label, old, new} when the texts differ byte for byte; an empty
// text shows as absent.
void diff_two(Rows& rows, std::string_view label, std::string_view old_text, std::string_view new_text);

// Appends {label, before, after} as given, empty texts as absent; the caller
// has decided that the values differ.
void scalar_owned(Rows& rows, std::string_view label, std::string_view before, std::string_view after);

// Appends a row when the scripts differ, each side summed up as "<n> lines",
// or absent when blank.
void script_change(Rows& rows, std::string_view label, std::string_view old_script, std::string_view new_script);

// One row per key whose rendered value differs, in byte order of the keys;
// the last entry of a repeated key counts, the empty key is skipped, and a
// disabled entry renders as "<value> (disabled)".
void diff_kvs(Rows& rows, std::string_view prefix, const model::KeyValues& old_list, const model::KeyValues& new_list);

[[nodiscard]] std::string body_summary(const model::RequestBody& body);
[[nodiscard]] std::string auth_label(const model::Auth& auth);
[[nodiscard]] std::string tri(std::optional<bool> value);

// Which side of a comparison a lone request stands on.
enum class LoneSide {
    Committed, // deleted from the folder: values go into `before`
    Working,   // never committed: values go into `after`
};

// "Method" and "URL" (when not empty), "Auth" and "Body" of one request.
[[nodiscard]] Rows summary_rows(const store::StoredRequest& request, LoneSide side);

// The rows of every compared part that differs, in a fixed order; the id and
// the agent output settings are not compared.
[[nodiscard]] Rows compare_requests(const store::StoredRequest& old_request, const store::StoredRequest& new_request);

}
