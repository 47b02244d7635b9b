/*
 * Checks the text made from an error value: a module name, a dot and the enumerator's name. The
 * module comes from the namespace that declares the type, unless the type names one itself, which
 * is why the sample types stand outside the test's own namespace.
 */
#include "util/error_code.h"

#include <gtest/gtest.h>

// Error types as modules declare them, in their own namespaces.
namespace quoll::sample_store {
struct SampleError {
    enum class Code {
        Io,
        NotAWorkspace,
        Secret,
    };
    Code code;
};
}

namespace quoll::sample_shell {
// A type declared in one namespace on behalf of another module.
struct ServiceError {
    // Takes precedence over the namespace, so the result starts with "desktop" and not with
    // "sample_shell".
    static constexpr std::string_view MODULE = "desktop";
    enum class Code : unsigned char {
        OpenFailed,
    };
    Code code;
};
}

namespace quoll::util {
namespace {

TEST(ErrorCode, NamesTheModuleAndTheEnumerator)
{
    using Sample = sample_store::SampleError;
    struct Case {
        const char* name;
        std::optional<std::string> code;
        std::optional<std::string> expected;
    };
    // A scoped enum without a stated type is an int underneath, so 3, -1 and 500 are valid values
    // that match no enumerator and must give no text.
    const Case cases[] = {
        { "the first code", error_code(Sample { Sample::Code::Io }), "sample_store.Io" },
        { "a middle code", error_code(Sample { Sample::Code::NotAWorkspace }), "sample_store.NotAWorkspace" },
        { "the last code", error_code(Sample { Sample::Code::Secret }), "sample_store.Secret" },
        { "a value that names no code", error_code(Sample { static_cast<Sample::Code>(3) }), std::nullopt },
        { "a negative value", error_code(Sample { static_cast<Sample::Code>(-1) }), std::nullopt },
        { "far past the last code", error_code(Sample { static_cast<Sample::Code>(500) }), std::nullopt },
        { "a module named by the type",
            error_code(sample_shell::ServiceError { sample_shell::ServiceError::Code::OpenFailed }),
            "desktop.OpenFailed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code, c.expected);
    }
}

}
}
