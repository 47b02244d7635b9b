#pragma once

// The workspace and data records every reader is fuzzed with, and the
// round-trip check shared by the YAML and JSON targets: whatever a reader
// accepts, its writer's text must be read back, and written again to the
// very same text.

#include "fail.h"
#include "model/example.h"
#include "model/history.h"
#include "store/files/environment.h"
#include "store/files/examples_file.h"
#include "store/files/folder_settings.h"
#include "store/files/stored_request.h"
#include "store/files/workspace_meta.h"

#include <string>
#include <string_view>
#include <vector>

namespace quoll::fuzz {

// Calls `each.template operator()<T>()` for every record type.
template <class Each>
void for_each_record(Each&& each)
{
    each.template operator()<store::StoredRequest>();
    each.template operator()<store::FolderSettings>();
    each.template operator()<store::Environment>();
    each.template operator()<store::WorkspaceMeta>();
    each.template operator()<store::ExamplesFile>();
    each.template operator()<model::HistoryEntry>();
    each.template operator()<std::vector<std::string>>(); // the order file
}

}
