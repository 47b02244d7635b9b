#pragma once

// The bodies of the commands that look after what lies outside the workspace
// and applies to every request sent from the window: the process cookie jar,
// the per-host client certificates, the preferences, the terms acceptance,
// and `ping`.

#include "commands/terms.h"
#include "engine/http/cookies.h"
#include "engine/tls/host_certs.h"
#include "util/version.h"
#include "vars/prefs.h"

#include <expected>
#include <string>
#include <vector>

namespace quoll::commands {

// The answer that tells the front end the core is there.
inline constexpr std::string_view PING_ANSWER = "pong from Quoll core v" QUOLL_CORE_VERSION;

[[nodiscard]] std::string ping();

[[nodiscard]] std::vector<cookies::CookieInfo> cookies_list();
// Fails with the URL reader's text ("empty host") or the jar's refusal.
[[nodiscard]] std::expected<void, std::string> cookies_set(std::string domain, std::string path, std::string name,
    std::string value);
void cookies_delete(std::string domain, std::string path, std::string name);
void clear_cookies();

[[nodiscard]] certs::HostCerts get_host_certs();
[[nodiscard]] std::expected<void, std::string> set_host_certs(certs::HostCerts certs);

[[nodiscard]] prefs::AppPrefs get_app_prefs();
[[nodiscard]] std::expected<void, prefs::PrefsError> set_app_prefs(prefs::AppPrefs prefs);

[[nodiscard]] bool terms_accepted(terms::Terms& terms);
// Records an acceptance of the current version at the current time.
void accept_terms(terms::Terms& terms);

}
