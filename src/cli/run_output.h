#pragma once

#include "model/response.h"

#include <ostream>
#include <string>
#include <vector>

namespace quoll::cli {

// What the run command left out of the request it sent.
struct Withheld {
    std::vector<std::string> variables;
    bool auth = false;
    bool tls = false;
};

// Status line, headers and body for a person; a body that is not text shows
// as a placeholder with its size.
void print_run_human(std::ostream& out, const model::HttpResponseData& response);

// One two-space indented JSON object and a line feed. Text that is not valid
// UTF-8 is replaced rather than failing, so the output is never empty.
void print_run_json(std::ostream& out, const model::HttpResponseData& response, const Withheld& withheld);

}
