/*
 * Appends four families to the command table: secrets and trust, settings, host setup and dialogs.
 * Each row fixes where its command runs: at once, at once with a bounded wait for the keyring, or
 * as a blocking task. The table builder calls these functions at different points, so their order
 * in the table is not the order seen here.
 */
#include "commands/table_rows_internal.h"

#include "commands/dialog_commands.h"
#include "commands/host_commands.h"
#include "commands/secret_commands.h"
#include "commands/settings_commands.h"

namespace quoll::commands {

void add_secret_rows(std::vector<Row>& rows)
{
    // Keys cover only what the front end sends. trust_scripts takes a trust store and a list but
    // has the single key "scripts", since the store comes from the shared services;
    // oauth_get_token likewise has three keys for four parameters. Immediate rows that reach the
    // keyring carry KEYRING, whose wait is 5,000 ms by default. Reading the script switch is
    // immediate, but setting it is a blocking task.
    rows.insert(rows.end(), {
        row<&cli_set_secrets>("cli_set_secrets", IMMEDIATE, { "enabled" }, KEYRING),
        row<&delete_secret>("delete_secret", TASK, { "reference" }, BLOCKING),
        row<&get_secret>("get_secret", TASK, { "reference" }, BLOCKING),
        row<&mcp_set_clear_on_exit>("mcp_set_clear_on_exit", IMMEDIATE, { "enabled" }),
        row<&oauth_clear_token>("oauth_clear_token", IMMEDIATE, { "tokenRef" }, KEYRING),
        row<&oauth_get_token>("oauth_get_token", TASK, { "config", "tokenRef", "vars" }, BLOCKING),
        row<&oauth_refresh>("oauth_refresh", TASK, { "config", "tokenRef", "vars" }, BLOCKING),
        row<&oauth_token_state>("oauth_token_state", IMMEDIATE, { "tokenRef" }, KEYRING),
        row<&scripts_can_read_secrets>("scripts_can_read_secrets", IMMEDIATE, {}),
        row<&set_scripts_can_read_secrets>("set_scripts_can_read_secrets", TASK, { "allowed" }, BLOCKING),
        row<&set_secret>("set_secret", TASK, { "reference", "value" }, BLOCKING),
        row<&trust_mcp_command>("trust_mcp_command", TASK, { "content" }, BLOCKING),
        row<&trust_scripts>("trust_scripts", TASK, { "scripts" }, BLOCKING),
        row<&untrusted_mcp_command>("untrusted_mcp_command", IMMEDIATE, { "transport" }),
        row<&untrusted_scripts>("untrusted_scripts", IMMEDIATE, { "scripts" }),
    });
}

void add_settings_rows(std::vector<Row>& rows)
{
    // set_host_certs is the only row here with the bounded keyring wait. accept_terms has no keys
    // yet still needs the shared terms object, and fails with an error if that is not registered.
    rows.insert(rows.end(), {
        row<&accept_terms>("accept_terms", TASK, {}, BLOCKING),
        row<&clear_cookies>("clear_cookies", IMMEDIATE, {}),
        row<&cookies_delete>("cookies_delete", IMMEDIATE, { "domain", "path", "name" }),
        row<&cookies_list>("cookies_list", IMMEDIATE, {}),
        row<&cookies_set>("cookies_set", IMMEDIATE, { "domain", "path", "name", "value" }),
        row<&get_app_prefs>("get_app_prefs", IMMEDIATE, {}),
        row<&get_host_certs>("get_host_certs", IMMEDIATE, {}),
        row<&ping>("ping", IMMEDIATE, {}),
        row<&set_app_prefs>("set_app_prefs", IMMEDIATE, { "prefs" }),
        row<&set_host_certs>("set_host_certs", IMMEDIATE, { "certs" }, KEYRING),
        row<&terms_accepted>("terms_accepted", IMMEDIATE, {}),
    });
}

// The connect info reads the command-line secrets switch from the keyring;
// adding to a host backs up and rewrites its file, off the window's thread.
void add_host_rows(std::vector<Row>& rows)
{
    // Both take "root" and "allowWrite", but at different positions, so the key lists cannot be
    // copied from one to the other.
    rows.insert(rows.end(), {
        row<&mcp_add_to_host>("mcp_add_to_host", TASK, { "host", "pinned", "root", "allowWrite" }, BLOCKING),
        row<&mcp_connect_info>("mcp_connect_info", IMMEDIATE, { "root", "allowWrite" }, KEYRING),
    });
}

// The dialog waits for the user on a blocking thread, never on a worker.
void add_dialog_rows(std::vector<Row>& rows)
{
    // Dialogs give their answer through a callback rather than a return value, which is why these
    // rows need a thread that can wait.
    rows.insert(rows.end(), {
        row<&pick_text_file>("pick_text_file", TASK, { "extensions", "name" }, BLOCKING),
        row<&save_response>("save_response", TASK, { "defaultName", "body", "bodyBase64" }, BLOCKING),
    });
}

}
