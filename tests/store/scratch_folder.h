#pragma once

// Scratch space for the store tests: the shared TempFolder, and whole files
// read back.

#include "support/temp_folder.h"
#include "support/file_text.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quoll::test {

// The whole content of a file; empty when it cannot be read.

}
