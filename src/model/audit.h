#pragma once

// The result of the variable audit: variables nobody references, references
// nothing defines, and names defined in several environments. Written as JSON
// for the window; the audit itself lives with the variables.

#include "codec/record.h"

#include <string>
#include <vector>

namespace quoll::model {

// One variable record, named by the scope (environment) that holds it.
struct VariableUsage {
    std::string key;
    bool is_secret = false;
    std::string reference; // the secret-store reference, never the secret
    std::string value;
    std::string environment;

    bool operator==(const VariableUsage&) const = default;
};

// A variable that several environments define.
struct DuplicateVariable {
    std::string key;
    bool is_secret = false;
    std::string reference;
    std::string value;
    std::vector<std::string> environments;

    bool operator==(const DuplicateVariable&) const = default;
};

struct AuditReport {
    std::vector<VariableUsage> unused;
    std::vector<VariableUsage> unset;
    std::vector<DuplicateVariable> duplicates;

    bool operator==(const AuditReport&) const = default;
};

}

// Every key is always written, empty lists as [].
template <>
struct quoll::codec::Record<quoll::model::VariableUsage> {
    using T = quoll::model::VariableUsage;
    static constexpr std::string_view name = "VariableUsage";
    static constexpr auto fields = std::tuple {
        field("key", &T::key).required(),
        field("isSecret", &T::is_secret).required(),
        field("reference", &T::reference).required(),
        field("value", &T::value).required(),
        field("environment", &T::environment).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::VariableUsage);

template <>
struct quoll::codec::Record<quoll::model::DuplicateVariable> {
    using T = quoll::model::DuplicateVariable;
    static constexpr std::string_view name = "DuplicateVariable";
    static constexpr auto fields = std::tuple {
        field("key", &T::key).required(),
        field("isSecret", &T::is_secret).required(),
        field("reference", &T::reference).required(),
        field("value", &T::value).required(),
        field("environments", &T::environments).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::DuplicateVariable);

template <>
struct quoll::codec::Record<quoll::model::AuditReport> {
    using T = quoll::model::AuditReport;
    static constexpr std::string_view name = "AuditReport";
    static constexpr auto fields = std::tuple {
        field("unused", &T::unused).required(),
        field("unset", &T::unset).required(),
        field("duplicates", &T::duplicates).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::AuditReport);
