/*
 * Builds import failures from a code and a detail, and turns them into the sentence that is shown.
 * The factories keep the bare detail, and message() puts the wording of the code in front of it,
 * so a detail should not bring that prefix itself.
 */
#include "importers/import_error.h"

#include <utility>

namespace quoll::importer {

ImportError ImportError::read_file(std::string path)
{
    return { Code::ReadFile, std::move(path) };
}

ImportError ImportError::invalid_json(std::string reader_message)
{
    return { Code::InvalidJson, std::move(reader_message) };
}

ImportError ImportError::not_collection(std::string detail)
{
    return { Code::NotCollection, std::move(detail) };
}

ImportError ImportError::not_export(std::string detail)
{
    return { Code::NotExport, std::move(detail) };
}

ImportError ImportError::from_store(store::StoreError error)
{
    return { Code::Store, {}, std::move(error) };
}

// Both prefixes end up in the shown text: "not a Postman collection: not valid JSON or YAML: " and
// then the reader's message.
ImportError ImportError::not_a_document(std::string reader_message)
{
    return not_collection("not valid JSON or YAML: " + reader_message);
}

ImportError ImportError::folder_not_created(std::string folder)
{
    // The system's reason is left out: the folder's path says where to look.
    return not_collection("could not create folder '" + folder + "'");
}

std::string ImportError::message() const
{
    switch (code) {
    case Code::ReadFile:
        return "failed to read file '" + detail + "'";
    case Code::InvalidJson:
        return "invalid JSON: " + detail;
    case Code::NotCollection:
        return "not a Postman collection: " + detail;
    case Code::NotExport:
        return "not a Postman export: " + detail;
    case Code::Store:
        return store.message();
    }
    // Getting here is undefined behaviour, so a new Code needs its own case above.
    std::unreachable();
}

}
