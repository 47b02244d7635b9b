#pragma once

// What happens to an agent's request whose method changes something on the
// server: the user's write settings, and the remembered decision per request
// shape ("always allow" / "always refuse"). Both live in the agent policy
// file, which reads and writes them through these declarations.

#include "codec/record.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace quoll::agent_writes {

// While the user can be asked (the agent reached the running application).
enum class WhenOpen {
    Ask,
    Allow,
    Deny,
};

// When nobody can be asked (a headless MCP server). AllowListed lets only
// shapes with an "always allow" rule write.
enum class WhenNoPrompt {
    Allow,
    AllowListed,
    Deny,
};

struct WriteSettings {
    WhenOpen when_open = WhenOpen::Ask;
    WhenNoPrompt when_no_prompt = WhenNoPrompt::Allow;

    bool operator==(const WriteSettings&) const = default;
};

enum class RuleDecision {
    Allow,
    Deny,
};

// The remembered decision for one request shape; found by workspace key and
// shape hash alone, the other fields are for display.
struct WriteRule {
    RuleDecision decision = RuleDecision::Allow;
    std::string path;   // relative to the workspace root, as the rule's maker gave it
    std::string name;   // the saved request's name then; empty when it could not be read
    std::string method; // the request's method then
    uint64_t decided_at_ms = 0;

    bool operator==(const WriteRule&) const = default;
};

// Workspace key -> shape hash -> rule; a workspace key never maps to an empty map.
using WriteRules = std::map<std::string, std::map<std::string, WriteRule>>;

}

template <>
struct quoll::codec::Enum<quoll::agent_writes::WhenOpen> {
    using E = quoll::agent_writes::WhenOpen;
    static constexpr std::string_view name = "WhenOpen";
    static constexpr std::array variants {
        std::pair { E::Ask, std::string_view("ask") },
        std::pair { E::Allow, std::string_view("allow") },
        std::pair { E::Deny, std::string_view("deny") },
    };
};

template <>
struct quoll::codec::Enum<quoll::agent_writes::WhenNoPrompt> {
    using E = quoll::agent_writes::WhenNoPrompt;
    static constexpr std::string_view name = "WhenNoPrompt";
    static constexpr std::array variants {
        std::pair { E::Allow, std::string_view("allow") },
        std::pair { E::AllowListed, std::string_view("allowListed") },
        std::pair { E::Deny, std::string_view("deny") },
    };
};

template <>
struct quoll::codec::Enum<quoll::agent_writes::RuleDecision> {
    using E = quoll::agent_writes::RuleDecision;
    static constexpr std::string_view name = "RuleDecision";
    static constexpr std::array variants {
        std::pair { E::Allow, std::string_view("allow") },
        std::pair { E::Deny, std::string_view("deny") },
    };
};

template <>
struct quoll::codec::Record<quoll::agent_writes::WriteSettings> {
    using T = quoll::agent_writes::WriteSettings;
    static constexpr std::string_view name = "WriteSettings";
    static constexpr auto fields = std::tuple {
        field("whenOpen", &T::when_open),
        field("whenNoPrompt", &T::when_no_prompt),
    };
};
QUOLL_CODEC_DECLARE(quoll::agent_writes::WriteSettings);

template <>
struct quoll::codec::Record<quoll::agent_writes::WriteRule> {
    using T = quoll::agent_writes::WriteRule;
    static constexpr std::string_view name = "WriteRule";
    static constexpr auto fields = std::tuple {
        field("decision", &T::decision).required(),
        field("path", &T::path).required(),
        field("name", &T::name).required(),
        field("method", &T::method).required(),
        field("decidedAtMs", &T::decided_at_ms).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::agent_writes::WriteRule);
