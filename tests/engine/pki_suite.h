#pragma once

// A test suite whose tests share one throwaway certificate authority with its
// server and client keys, made once for the suite.

#include "pki.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quoll::test {

class PkiSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_pki = new Pki(make_pki()); }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(s_pki->dir);
        delete s_pki;
        s_pki = nullptr;
    }
    static std::string path(const std::string& name) { return s_pki->path(name).string(); }
    static inline Pki* s_pki = nullptr;
};

}
