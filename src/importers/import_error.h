#pragma once

// The failure of an import. Five kinds, each shown by one sentence; a store
// failure is carried whole and shown as the store shows it.

#include "store/store_error.h"

#include <string>

namespace quoll::importer {

struct ImportError {
    enum class Code {
        ReadFile,      // detail: the path as the caller gave it
        InvalidJson,   // detail: the JSON reader's message
        NotCollection, // detail: what is wrong with the input (every malformed input, whatever its kind)
        NotExport,     // detail: what the detector expected
        Store,         // the store's error, whole
    };

    Code code = Code::NotCollection;
    std::string detail;
    store::StoreError store { store::StoreError::Code::Message, {}, {} };

    [[nodiscard]] static ImportError read_file(std::string path);
    [[nodiscard]] static ImportError invalid_json(std::string reader_message);
    [[nodiscard]] static ImportError not_collection(std::string detail);
    [[nodiscard]] static ImportError not_export(std::string detail);
    [[nodiscard]] static ImportError from_store(store::StoreError error);

    // The NotCollection details every importer shares.
    [[nodiscard]] static ImportError not_a_document(std::string reader_message);
    [[nodiscard]] static ImportError folder_not_created(std::string folder);

    [[nodiscard]] std::string message() const;
};

}
