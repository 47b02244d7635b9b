/*
 * Turns an exported environment into a store environment and saves it under a name that is free in
 * the workspace. The JSON, the "values" list and the free name are settled before the single save,
 * so a refusal at any of these steps leaves no environment file behind. The report keeps the name
 * the export asked for, while the environment may carry a numbered one.
 */
#include "importers/postman_environment.h"

#include "importers/document.h"
#include "importers/import_guards.h"
#include "importers/import_helpers.h"
#include "store/ops/environment_ops.h"
#include "store/ops/names.h"
#include "util/uuid.h"

#include <system_error>

namespace quoll::importer {

namespace fs = std::filesystem;

// Keeps the order of the list and any duplicate keys. An entry without a text "key" is skipped, so
// the result can be shorter than the list.
static store::Variables parse_values(const Document& values)
{
    store::Variables out;
    for (const auto& entry : values) {
        const std::string* key = text_member(&entry, "key");
        if (!key)
            continue;
        store::Variable variable;
        variable.key = *key;
        if (const Document* value = member(entry, "value"))
            variable.value = opencollection::value_to_string(*value);
        // Only an explicit false disables a variable; an entry that leaves the member out stays
        // enabled.
        variable.enabled = bool_member(&entry, "enabled").value_or(true);
        const std::string* type = text_member(&entry, "type");
        variable.secret = type && *type == "secret";
        out.push_back(std::move(variable));
    }
    return out;
}

std::expected<ImportReport, ImportError> import_environment(const fs::path& root, std::string_view json_text,
    store::SecretAccess& access)
{
    auto document = parse_json_document(json_text);
    if (!document)
        return std::unexpected(document.error());
    ImportReport report;
    const std::string* name = text_member(&*document, "name");
    report.name = name ? *name : "Imported Environment";
    const Document* values = list_member(&*document, "values");
    if (!values)
        return std::unexpected(ImportError::not_collection("missing 'values' array (not a Postman environment?)"));

    store::Environment environment;
    environment.id = uuid::new_v4();
    auto free_name = free_environment_name(root, report.name);
    if (!free_name)
        return std::unexpected(free_name.error());
    environment.name = std::move(*free_name);
    environment.variables = parse_values(*values);
    if (environment.name != report.name)
        report.warnings.push_back("environment '" + report.name + "' already exists — imported as '"
            + environment.name + "'");

    // The file path comes from the free name, not the requested one, which is what keeps an
    // existing environment from being overwritten.
    auto saved = store::save_environment(store::environment_file(root, environment.name), environment, access);
    if (!saved)
        return std::unexpected(ImportError::from_store(saved.error()));
    // Skipped entries are not counted: three entries, one of them without a key, give 2.
    report.variables = environment.variables.size();
    return report;
}

}
