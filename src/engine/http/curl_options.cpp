/*
 * Runs libcurl's global set-up behind a once flag and words the refusal that CurlOptions kept as a
 * client error.
 */
#include "engine/http/curl_options.h"

#include "engine/http/curl_error.h"

#include <mutex>

namespace quoll::engine {

void initialise_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<net_error::ClientError> CurlOptions::refusal(std::optional<std::string> url) const
{
    if (m_refused == CURLE_OK)
        return std::nullopt;
    // Null for an id libcurl does not know, which is then reported by number.
    const curl_easyoption* known = curl_easy_option_by_id(m_option);
    std::string name = known ? "CURLOPT_" + std::string(known->name) : "option " + std::to_string(m_option);
    return client_error_of("builder error", "libcurl refused " + name + ": " + curl_easy_strerror(m_refused),
        std::move(url));
}

}
