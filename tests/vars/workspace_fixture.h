#pragma once

// A small workspace on a real folder, written as the user's files would be:
// a root with settings, an environment, and requests at the root and four
// folders deep.
//
//   quoll.workspace.yaml   globals
//   settings.yaml          root: headers X-Trace, Accept; bearer auth; pre-script
//   .env/staging.env.yaml  "Staging"
//   top.request.yaml
//   a/settings.yaml        headers A, B; blank pre-script
//   a/b/settings.yaml      header a; pre-script; timeoutMs 0
//   a/b/c/settings.yaml    followRedirects false
//   a/b/c/d/settings.yaml  maxRedirects 3; variables
//   a/b/c/d/deep.request.yaml

#include "scratch_folder.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace quoll::test {

class FixtureWorkspace {
public:
    // `secret_ref` and `second_ref` are the references of the secret
    // variables `apiKey` (a global) and `password` (the environment's).
    FixtureWorkspace(const std::string& secret_ref, const std::string& second_ref)
    {
        m_root = std::filesystem::canonical(m_folder.path());
        write("quoll.workspace.yaml", "name: Shop\n"
                                      "globals:\n"
                                      "  - { key: host, value: global.example }\n"
                                      "  - { key: shared, value: from-globals }\n"
                                      "  - { key: onlyGlobal, value: g }\n"
                                      "  - { key: apiKey, value: '', secret: true, reference: '"
                + secret_ref + "' }\n");
        write("settings.yaml", "variables:\n"
                               "  - { key: rootOnly, value: never-used }\n"
                               "auth: { type: bearer, token: root-token }\n"
                               "headers:\n"
                               "  - { key: X-Trace, value: root }\n"
                               "  - { key: Accept, value: application/json }\n"
                               "preScript: \"// root\"\n");
        write(".env/staging.env.yaml", "id: env-staging\n"
                                      "name: Staging\n"
                                      "variables:\n"
                                      "  - { key: host, value: staging.example }\n"
                                      "  - { key: shared, value: from-env }\n"
                                      "  - { key: password, value: '', secret: true, reference: '"
                + second_ref + "' }\n");
        write("top.request.yaml", "id: top\nname: Top\nmethod: GET\nurl: 'https://{{host}}/top'\n");
        write("a/settings.yaml", "headers:\n"
                                 "  - { key: A, value: '1' }\n"
                                 "  - { key: B, value: '1' }\n"
                                 "  - { key: Off, value: x, enabled: false }\n"
                                 "variables:\n"
                                 "  - { key: shared, value: from-a }\n"
                                 "  - { key: inA, value: a }\n"
                                 "preScript: \"  \\n\"\n");
        write("a/b/settings.yaml", "headers:\n"
                                   "  - { key: a, value: '2' }\n"
                                   "preScript: console.log('b')\n"
                                   "postScript: after-b\n"
                                   "timeoutMs: 0\n");
        write("a/b/c/settings.yaml", "followRedirects: false\n");
        write("a/b/c/d/settings.yaml", "maxRedirects: 3\n"
                                       "variables:\n"
                                       "  - { key: inD, value: d }\n"
                                       "  - { key: '', value: nameless }\n");
        write("a/b/c/d/deep.request.yaml", "id: deep\n"
                                           "name: Deep\n"
                                           "method: POST\n"
                                           "url: 'https://{{host}}/deep/{{inD}}'\n"
                                           "headers:\n"
                                           "  - { key: x-trace, value: mine, enabled: false }\n"
                                           "  - { key: Own, value: '{{shared}}' }\n"
                                           "variables:\n"
                                           "  - { key: shared, value: from-request }\n"
                                           "  - { key: inD, value: overridden-off, enabled: false }\n"
                                           "preScript: req\n"
                                           "postScript: after-req\n");
    }

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path top() const { return m_root / "top.request.yaml"; }
    std::filesystem::path deep() const { return m_root / "a/b/c/d/deep.request.yaml"; }

    void write(const std::string& relative, const std::string& text) const
    {
        auto target = m_root / relative;
        std::filesystem::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary | std::ios::trunc) << text;
    }

private:
    TempFolder m_folder;
    std::filesystem::path m_root;
};

}
