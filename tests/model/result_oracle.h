#pragma once

// Runs real tools (python3, jq, gzip, coreutils base64) as oracles for the
// result-record tests: their input goes through a temporary file, their
// standard output comes back whole.

#include "support/process.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace quoll::model::testing {

// A file in /tmp that is removed when the object goes out of scope.
class TempFile {
public:
    explicit TempFile(const std::string& bytes = {})
    {
        char path[] = "/tmp/quoll-model-XXXXXX";
        int fd = ::mkstemp(path);
        EXPECT_GE(fd, 0);
        ::close(fd);
        m_path = path;
        write(bytes);
    }
    ~TempFile() { ::unlink(m_path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write(const std::string& bytes) const { std::ofstream(m_path, std::ios::binary) << bytes; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The standard output of a shell command, which must exit with status 0.
inline std::string run_checked(const std::string& command)
{
    auto result = quoll::test::run_command(command);
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return result.output;
}

}
