/*
 * Each body forwards to the module that holds the cookies, certificates, preferences or terms, and
 * keeps no state itself.
 */
#include "commands/settings_commands.h"

#include "util/clock.h"

namespace quoll::commands {

std::string ping()
{
    // The constant is a string view, which converts to an owning string only when asked
    // explicitly.
    return std::string(PING_ANSWER);
}

std::vector<cookies::CookieInfo> cookies_list()
{
    return cookies::list();
}

std::expected<void, std::string> cookies_set(std::string domain, std::string path, std::string name, std::string value)
{
    return cookies::set(domain, path, name, value);
}

void cookies_delete(std::string domain, std::string path, std::string name)
{
    cookies::delete_cookie(domain, path, name);
}

void clear_cookies()
{
    cookies::clear();
}

certs::HostCerts get_host_certs()
{
    return certs::get();
}

std::expected<void, std::string> set_host_certs(certs::HostCerts certs)
{
    return certs::set(std::move(certs));
}

prefs::AppPrefs get_app_prefs()
{
    return prefs::get();
}

std::expected<void, prefs::PrefsError> set_app_prefs(prefs::AppPrefs prefs)
{
    return prefs::set(prefs);
}

bool terms_accepted(terms::Terms& terms)
{
    return terms.is_accepted();
}

void accept_terms(terms::Terms& terms)
{
    // The time is read here, in Unix seconds, so the caller cannot supply its own acceptance time.
    terms.accept(util::system_clock().unix_seconds());
}

}
