#pragma once

// What every importer shares: the kind of an input, the report of what an
// import wrote, the command's outcome, the progress payload and the progress
// callback. Each importer fills a report and never returns a partial one:
// the first error is the whole answer.

#include "codec/record.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoll::importer {

enum class ImportKind {
    Collection,               // a Postman collection
    Environment,              // a Postman environment
    OpenApi,                  // an OpenAPI 3 or Swagger 2 document
    OpenCollection,           // an OpenCollection collection, folder or request
    OpenCollectionEnvironment // an OpenCollection environment
};

struct ImportReport {
    std::string name; // as read from the input, before any cleaning for a file name
    uint64_t requests = 0;
    uint64_t folders = 0; // inside the import's own top folder, which is not counted
    uint64_t variables = 0;
    uint64_t environments = 0;
    // One message per part of the input that was dropped or changed, in the order met.
    std::vector<std::string> warnings;

    bool operator==(const ImportReport&) const = default;
};

struct ImportOutcome {
    ImportKind kind = ImportKind::Collection;
    ImportReport report;

    bool operator==(const ImportOutcome&) const = default;
};

// The payload of "import:progress".
struct ImportProgress {
    std::string path; // the imported file exactly as the command received it
    uint64_t done = 0;
    uint64_t total = 0;

    bool operator==(const ImportProgress&) const = default;
};

inline constexpr std::string_view IMPORT_PROGRESS_EVENT = "import:progress";

// Lent to an importer for one import: called on the importer's thread after
// each request file is written, with (done, total). An empty function is
// never called.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

}

template <>
struct quoll::codec::Enum<quoll::importer::ImportKind> {
    using E = quoll::importer::ImportKind;
    static constexpr std::string_view name = "ImportKind";
    static constexpr std::array variants {
        std::pair { E::Collection, std::string_view("collection") },
        std::pair { E::Environment, std::string_view("environment") },
        std::pair { E::OpenApi, std::string_view("openapi") },
        std::pair { E::OpenCollection, std::string_view("opencollection") },
        std::pair { E::OpenCollectionEnvironment, std::string_view("opencollection-environment") },
    };
};

template <>
struct quoll::codec::Record<quoll::importer::ImportReport> {
    using T = quoll::importer::ImportReport;
    static constexpr std::string_view name = "ImportReport";
    static constexpr auto fields = std::tuple {
        field("name", &T::name).required(),
        field("requests", &T::requests).required(),
        field("folders", &T::folders).required(),
        field("variables", &T::variables).required(),
        field("environments", &T::environments).required(),
        field("warnings", &T::warnings).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::importer::ImportReport);

template <>
struct quoll::codec::Record<quoll::importer::ImportOutcome> {
    using T = quoll::importer::ImportOutcome;
    static constexpr std::string_view name = "ImportOutcome";
    static constexpr auto fields = std::tuple {
        field("kind", &T::kind).required(),
        field("report", &T::report).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::importer::ImportOutcome);

template <>
struct quoll::codec::Record<quoll::importer::ImportProgress> {
    using T = quoll::importer::ImportProgress;
    static constexpr std::string_view name = "ImportProgress";
    static constexpr auto fields = std::tuple {
        field("path", &T::path).required(),
        field("done", &T::done).required(),
        field("total", &T::total).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::importer::ImportProgress);
