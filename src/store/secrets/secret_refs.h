#pragma once

#include "model/auth.h"
#include "model/tls.h"
#include "store/files/variable.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Which fields of a workspace record refer to stored secrets, and the labels
// under which the user is told about a reference that has no stored value.
//
// A variable's reference counts only while its `secret` flag is on; every
// non-empty reference of an authentication or TLS setting counts whatever
// its `secret` flag says. An empty reference means nothing is stored.
// Everywhere a `TlsConfig` is optional, nullptr means the record has none.
namespace quoll::store {

// The references a file holds, without duplicates.
using ReferenceSet = std::set<std::string, std::less<>>;

// A reference found in the workspace with the label that names where it is
// used, whether or not a value is stored under it.
struct LabeledRef {
    std::string reference;
    std::string label;

    bool operator==(const LabeledRef&) const = default;
};
using LabeledRefs = std::vector<LabeledRef>;

// The authentication's non-empty references in a fixed order: bearer
// `tokenRef`; basic and digest `passwordRef`; sigv4 `secretKeyRef`; apiKey
// `valueRef`; oauth2 `clientSecretRef`, then `tokenRef`. None and inherit
// have none.
[[nodiscard]] std::vector<std::string> auth_secret_refs(const model::Auth& auth);

// Adds the record's references to `out`: secret variables' references, the
// authentication's, and the TLS client-key password and PEM references.
void collect_secret_refs(const Variables& variables, const model::Auth& auth, const model::TlsConfig* tls, ReferenceSet& out);

// Appends the record's labelled references, in this order: secret variables
// ("<owner> · variable <key>"), the authentication's credential ("<owner> ·
// Bearer token" and the like; an OAuth token is never labelled), then the TLS
// client-key password and client key. `owner` names the file that holds them
// (the owner functions below).
void collect_labeled_refs(std::string_view owner, const Variables& variables, const model::Auth& auth,
    const model::TlsConfig* tls, LabeledRefs& out);

// Owner texts. A request file is owned by the request's `name` as it stands.
[[nodiscard]] std::string environment_owner(std::string_view environment_name); // "env <name>"
[[nodiscard]] std::string settings_owner(std::string_view folder_name);         // "<folder> settings"

// The owner of a folder's "settings.yaml" at `settings_file`: its parent
// folder's name, or the word "folder" when that name is missing or is not
// valid UTF-8.
[[nodiscard]] std::string settings_owner_of(const std::filesystem::path& settings_file);

}
