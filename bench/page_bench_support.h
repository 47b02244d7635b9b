#pragma once

// What the benchmarks of the window share: waiting for the page to come up
// and running a script in it, whose failure ends the benchmark.

#include "desktop/webdriver.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace quoll::bench {

inline void wait_for_page(test::WebDriverSession& session)
{
    for (int attempt = 0; attempt < 1200; ++attempt) {
        auto ready = session.run("return !!document.querySelector('.window') && !document.getElementById('splash');");
        if (ready.value("value", nlohmann::json()) == true)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the front end did not come up");
}

inline nlohmann::json run_in_page(test::WebDriverSession& session, const std::string& script,
    nlohmann::json args = nlohmann::json::array())
{
    auto answer = session.run(script, std::move(args));
    if (answer.contains("error"))
        throw std::runtime_error("page script failed: " + answer["error"].dump());
    return answer["value"];
}

}
