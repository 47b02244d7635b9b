#include "vars/dynamic_values_internal.h"

#include "util/uuid.h"

#include <chrono>
#include <cstdint>
#include <random>

namespace quoll::vars {

// "$randomInt" draws from 0 to this, both included.
constexpr uint32_t RANDOM_INT_MAX = 1000;

static std::string unix_seconds_now()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 reads as the epoch itself.
    return std::to_string(seconds < 0 ? 0 : seconds);
}

static std::string random_int()
{
    // Needs no cryptographic strength, only speed; one generator per thread
    // so that concurrent substitutions never share state.
    thread_local std::minstd_rand generator { std::random_device {}() };
    std::uniform_int_distribution<uint32_t> draw(0, RANDOM_INT_MAX);
    return std::to_string(draw(generator));
}

std::optional<std::string> dynamic_value(std::string_view name)
{
    if (name == "$guid" || name == "$randomUUID")
        return uuid::new_v4();
    if (name == "$timestamp")
        return unix_seconds_now();
    if (name == "$randomInt")
        return random_int();
    return std::nullopt;
}

}
