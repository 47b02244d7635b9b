#pragma once

// Who the program is, as the desktop environment, the per-user data folder and
// the keyring know it. Build constants shared by every module that names the
// application, so that they can never disagree.

#include <string_view>

namespace quoll::app_identity {

// Reverse-domain name of three labels (17 characters). The per-user data
// folder and the keyring services are named after it, so changing it strands
// every user's data: it may change only together with a migration.
inline constexpr std::string_view APP_ID = "dev.quollapp.desk";

// The identifier the program carried under its former name. Its data folder is
// migrated once at start-up and its keyring entries are still read (and moved)
// so that secrets saved before the rename keep working.
inline constexpr std::string_view FORMER_APP_ID = "dev.larkspur.desk";

static_assert(APP_ID.size() == 17, "the application identifier is 17 characters long");

}
