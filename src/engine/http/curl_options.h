#pragma once

// Setting up libcurl transfers so that nothing fails in silence: the library
// is initialised once per process, and an option libcurl refuses is kept and
// reported instead of ignored (a refused protocol allow-list would let a
// transfer fetch what it must not).

#include "engine/http/network_errors.h"

#include <curl/curl.h>

#include <optional>
#include <string>

namespace quoll::engine {

// curl_global_init, once per process, before the first handle is made.
void initialise_curl_once();

// Sets the options of one transfer, keeping the first one libcurl refuses;
// the options after it are not set.
class CurlOptions {
public:
    explicit CurlOptions(CURL* handle)
        : m_handle(handle)
    {
    }

    template <typename Value>
    void set(CURLoption option, Value value)
    {
        if (m_refused != CURLE_OK)
            return;
        CURLcode code = curl_easy_setopt(m_handle, option, value);
        if (code == CURLE_OK)
            return;
        m_refused = code;
        m_option = option;
    }

    // The first refusal as the client's error, naming the option and
    // libcurl's reason; nothing when every option took.
    [[nodiscard]] std::optional<net_error::ClientError> refusal(std::optional<std::string> url) const;

private:
    CURL* m_handle;
    CURLcode m_refused = CURLE_OK;
    CURLoption m_option {};
};

}
