#include "vars/keyring.h"

#include "util/utf8.h"

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <memory>

namespace quoll::secrets::backend {

// The keyring client and GLib beneath it are mapped on the first keyring
// call, not at start-up: most runs of the command line never need a secret,
// and they should not pay for two libraries and a D-Bus stack they do not use.
static constexpr const char* CLIENT_LIBRARY = "libsecret-1.so.0";

namespace {

class Client {
public:
    decltype(&secret_password_lookup_binary_sync) lookup = nullptr;
    decltype(&secret_password_store_binary_sync) store = nullptr;
    decltype(&secret_password_clear_sync) clear = nullptr;
    decltype(&secret_value_new) value_new = nullptr;
    decltype(&secret_value_get) value_get = nullptr;
    decltype(&secret_value_unref) value_unref = nullptr;
    decltype(&secret_error_get_quark) error_quark = nullptr;
    decltype(&g_error_free) error_free = nullptr;
};

}

template <typename Function>
static bool bind(void* library, const char* name, Function& slot)
{
    slot = reinterpret_cast<Function>(::dlsym(library, name));
    return slot != nullptr;
}

static std::expected<Client, std::string> load_client()
{
    // Never closed: GLib starts threads of its own that must outlive any call.
    void* library = ::dlopen(CLIENT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return std::unexpected(std::string(::dlerror()));
    Client client;
    bool complete = bind(library, "secret_password_lookup_binary_sync", client.lookup)
        && bind(library, "secret_password_store_binary_sync", client.store)
        && bind(library, "secret_password_clear_sync", client.clear)
        && bind(library, "secret_value_new", client.value_new) && bind(library, "secret_value_get", client.value_get)
        && bind(library, "secret_value_unref", client.value_unref)
        && bind(library, "secret_error_get_quark", client.error_quark)
        && bind(library, "g_error_free", client.error_free);
    if (!complete)
        return std::unexpected(std::string(::dlerror()));
    return client;
}

// Loaded once per process; a failure to load stays the answer.
static const std::expected<Client, std::string>& client()
{
    static const std::expected<Client, std::string> loaded = load_client();
    return loaded;
}

// The Secret Service keeps items by attributes: the service name goes in
// "service" and the user name in "username". Entries of earlier versions are
// found only under this same mapping, so it must never change. Items are
// matched on these two attributes alone, whatever schema name wrote them.
static const SecretSchema* entry_schema()
{
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "username", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct ErrorFree {
    void operator()(GError* error) const { client()->error_free(error); }
};
using OwnedError = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
    void operator()(SecretValue* value) const { client()->value_unref(value); }
};
using OwnedValue = std::unique_ptr<SecretValue, ValueUnref>;

// The keyring answered but refused the request itself. Everything else (no
// session bus, no Secret Service on it, a locked or missing collection, a
// dismissed prompt) means the user has no usable keyring.
static bool is_refusal(const GError& error)
{
    if (error.domain != client()->error_quark())
        return false;
    return error.code != SECRET_ERROR_IS_LOCKED && error.code != SECRET_ERROR_NO_SUCH_OBJECT;
}

static SecretError unavailable(std::string_view client_text)
{
    return SecretError::unavailable("no system keyring is available \xE2\x80\x94 install and unlock GNOME Keyring or "
                                    "KWallet (Secret Service), then restart Quoll ("
        + std::string(client_text) + ")");
}

static SecretError from_client_error(OwnedError error)
{
    std::string text = error->message ? error->message : "unknown error";
    if (is_refusal(*error))
        return SecretError::keychain(std::move(text));
    return unavailable(text);
}

static std::expected<const Client*, SecretError> loaded_client()
{
    const auto& loaded = client();
    if (!loaded)
        return std::unexpected(unavailable(loaded.error()));
    return &*loaded;
}

static std::string label_for(std::string_view service, std::string_view user)
{
    return std::string(user) + "@" + std::string(service);
}

std::expected<std::optional<std::string>, SecretError> get(std::string_view service, std::string_view user)
{
    auto keyring = loaded_client();
    if (!keyring)
        return std::unexpected(std::move(keyring.error()));
    std::string service_text(service);
    std::string user_text(user);
    GError* raw_error = nullptr;
    OwnedValue value((*keyring)->lookup(entry_schema(), nullptr, &raw_error, "service",
        service_text.c_str(), "username", user_text.c_str(), nullptr));
    if (raw_error)
        return std::unexpected(from_client_error(OwnedError(raw_error)));
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = (*keyring)->value_get(value.get(), &length);
    std::string text(bytes, length);
    // An entry holds a text; bytes that are not one were not written by us.
    if (!utf8::is_valid(text))
        return std::unexpected(SecretError::keychain("the keyring entry does not hold valid UTF-8 text"));
    return text;
}

std::expected<void, SecretError> set(std::string_view service, std::string_view user, std::string_view text)
{
    auto keyring = loaded_client();
    if (!keyring)
        return std::unexpected(std::move(keyring.error()));
    std::string service_text(service);
    std::string user_text(user);
    std::string label = label_for(service, user);
    OwnedValue value((*keyring)->value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
    GError* raw_error = nullptr;
    gboolean stored = (*keyring)->store(entry_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
        value.get(), nullptr, &raw_error, "service", service_text.c_str(), "username", user_text.c_str(), nullptr);
    if (raw_error)
        return std::unexpected(from_client_error(OwnedError(raw_error)));
    if (!stored)
        return std::unexpected(SecretError::keychain("the keyring did not store the entry"));
    return {};
}

std::expected<void, SecretError> remove(std::string_view service, std::string_view user)
{
    auto keyring = loaded_client();
    if (!keyring)
        return std::unexpected(std::move(keyring.error()));
    std::string service_text(service);
    std::string user_text(user);
    GError* raw_error = nullptr;
    // FALSE without an error means there was nothing to remove.
    (void)(*keyring)->clear(entry_schema(), nullptr, &raw_error, "service", service_text.c_str(), "username",
        user_text.c_str(), nullptr);
    if (raw_error)
        return std::unexpected(from_client_error(OwnedError(raw_error)));
    return {};
}

}
