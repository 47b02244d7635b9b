#pragma once

// How a target reports a finding: the check that failed and the text it
// failed on, then an abort, which libFuzzer and the replay both catch.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quoll::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail)
{
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

}
