#pragma once

// OpenAPI documents whose schemas refer to each other in a wide, deep graph.

#include "importers/document.h"

#include <string>

namespace quoll::test {

// `width` schemas on each of `levels` levels, every one referring to all of
// the next level: width^levels leaves when expanded in full. With `back`, the
// last level refers to the first again.
inline importer::Document reference_graph(int width, int levels, bool back)
{
    importer::Document schemas = importer::Document::object();
    for (int level = 0; level < levels; ++level) {
        for (int i = 0; i < width; ++i) {
            importer::Document properties = importer::Document::object();
            int next = level + 1 < levels ? level + 1 : (back ? 0 : -1);
            for (int j = 0; next >= 0 && j < width; ++j)
                properties["p" + std::to_string(j)]["$ref"]
                    = "#/components/schemas/S" + std::to_string(next) + "_" + std::to_string(j);
            if (next < 0)
                properties["leaf"]["type"] = "string";
            schemas["S" + std::to_string(level) + "_" + std::to_string(i)] = { { "properties", properties } };
        }
    }
    return { { "components", { { "schemas", schemas } } } };
}

}
