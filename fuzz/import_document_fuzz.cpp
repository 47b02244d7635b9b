// The document reader of imports, alone: whatever it reads, JSON or YAML,
// is what the Postman importers get back as compact JSON text, so that text
// must read as the very same document and be written the same way again.
// The kind detector runs on every document read, under both kinds of name
// it tells apart.
#include "fail.h"
#include "importers/detect.h"
#include "importers/document.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz = quoll::fuzz;
namespace importer = quoll::importer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto document = importer::parse_document(text);
    if (!document)
        return 0;
    (void)importer::detect_kind(*document, "import.json");
    (void)importer::detect_kind(*document, "opencollection.yml");

    std::string compact = importer::to_compact_json(*document);
    auto again = importer::parse_json_document(compact);
    if (!again)
        fuzz::fail("a document's compact JSON does not read back", std::string(text) + "\n" + compact + "\n" + again.error().message());
    if (*again != *document)
        fuzz::fail("a document changes when written as JSON and read again", std::string(text) + "\n" + compact);
    if (importer::to_compact_json(*again) != compact)
        fuzz::fail("a document's compact JSON changes on a second round trip", compact);
    return 0;
}
