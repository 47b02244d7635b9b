// Audit records are written for the window only: every key always, empty
// lists as [].
#include "codec/codec.h"
#include "model/audit.h"

#include <gtest/gtest.h>

namespace codec = quoll::codec;
using namespace quoll::model;

TEST(AuditReport, GoldenCompactJson)
{
    EXPECT_EQ(codec::to_json_compact(AuditReport {}), R"({"unused":[],"unset":[],"duplicates":[]})");

    AuditReport report;
    // The values are given by position, in the order the keys are written: key, isSecret,
    // reference, value, environment.
    report.unused = { { "old", false, "", "1", "dev" } };
    // A secret shows its reference and an empty value, a plain variable the reverse. Both keys are
    // written either way.
    report.unset = { { "token", true, "0b6f3c1e-1111-4222-8333-944445555666", "", "prod" } };
    // A duplicate belongs to several environments, so its last key is a list, kept in the order
    // given.
    report.duplicates = { { "host", false, "", "h", { "dev", "prod" } } };
    EXPECT_EQ(codec::to_json_compact(report),
        R"({"unused":[{"key":"old","isSecret":false,"reference":"","value":"1","environment":"dev"}],)"
        R"("unset":[{"key":"token","isSecret":true,"reference":"0b6f3c1e-1111-4222-8333-944445555666","value":"","environment":"prod"}],)"
        R"("duplicates":[{"key":"host","isSecret":false,"reference":"","value":"h","environments":["dev","prod"]}]})");
}
