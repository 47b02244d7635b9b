#pragma once

// libcurl's report of a failed transfer turned into the client's error value.

#include "engine/http/network_errors.h"

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace quoll::engine {

struct CurlFailure {
    CURLcode code = CURLE_OK;
    std::string detail;      // the transfer's error buffer; may be empty
    long os_errno = 0;       // CURLINFO_OS_ERRNO
    long verify_result = 0;  // CURLINFO_SSL_VERIFYRESULT (an X509_V_ERR_* value)
    std::optional<std::string> url;
};

[[nodiscard]] net_error::ClientError client_error_from_curl(const CurlFailure& failure);

// A failure of our own before or instead of a transfer (an invalid header,
// a redirect to a scheme we never fetch).
[[nodiscard]] net_error::ClientError client_error_of(std::string text, std::string cause,
    std::optional<std::string> url);

}
