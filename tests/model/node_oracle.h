#pragma once

// Runs a Node.js script as an oracle: the script gets the input JSON value as
// `input` and prints its answer with console.log(JSON.stringify(...)); the
// parsed answer comes back. Texts travel as JSON, so any byte sequence that is
// valid UTF-8 reaches Node intact.

#include "result_oracle.h"

#include <nlohmann/json.hpp>
#include <string>

namespace quoll::model::testing {

inline nlohmann::json run_node(const std::string& body, const nlohmann::json& input)
{
    TempFile input_file(input.dump());
    TempFile script("const input = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));\n" + body);
    std::string output = run_checked("node " + script.path() + " " + input_file.path());
    return nlohmann::json::parse(output);
}

}
