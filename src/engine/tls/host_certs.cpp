#include "engine/tls/host_certs.h"
#include "engine/tls/host_certs_internal.h"

#include "codec/codec.h"
#include "engine/tls/tls_config.h"
#include "engine/tls/tls_openssl_internal.h"
#include "store/pointer.h"
#include "store/secrets/secret_persist.h"
#include "store/secrets/secret_refs.h"
#include "url/url.h"
#include "util/app_identity.h"
#include "util/file_lock.h"
#include "util/utf8.h"
#include "util/uuid.h"
#include "vars/secret_access.h"
#include "vars/substitute.h"
#include "util/ascii.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quoll::certs {

static constexpr std::string_view FILE_NAME = "certificates.json";

static std::string_view trim_whitespace(std::string_view text)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<std::filesystem::path> certs_path()
{
    auto base = pointer::data_local_dir();
    if (!base)
        return std::nullopt;
    return *base / std::string(app_identity::APP_ID) / std::string(FILE_NAME);
}

HostCerts read_from_disk()
{
    auto path = certs_path();
    if (!path)
        return {};
    auto text = tls::read_file(path->string());
    if (!text || !utf8::is_valid(*text))
        return {};
    auto list = codec::from_json_text<HostCerts>(*text);
    return list ? std::move(*list) : HostCerts {};
}

namespace {

// The process-wide list: empty until first use, held only to copy, search,
// fill or replace; the file is read outside the lock.
class Cache {
public:
    template <class F>
    auto with_list(F&& use)
    {
        {
            std::shared_lock lock(m_mutex);
            if (m_list)
                return use(*m_list);
        }
        HostCerts read = read_from_disk();
        std::unique_lock lock(m_mutex);
        if (!m_list)
            m_list = std::move(read); // a racing caller's copy is dropped
        return use(*m_list);
    }

    void replace(std::optional<HostCerts> list)
    {
        std::unique_lock lock(m_mutex);
        m_list = std::move(list);
    }

private:
    std::shared_mutex m_mutex;
    std::optional<HostCerts> m_list;
};

}

static Cache& cache()
{
    static Cache instance;
    return instance;
}

void forget_cached_list()
{
    cache().replace(std::nullopt);
}

HostCerts get()
{
    return cache().with_list([](const HostCerts& list) { return list; });
}

// A decimal port from 0 to 65535, one leading "+" allowed.
static std::optional<uint16_t> parse_port(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::optional<int> score(std::string_view pattern_text, std::string_view host, std::optional<uint16_t> port)
{
    std::string pattern = ascii::lowered(trim_whitespace(pattern_text));
    if (pattern.empty())
        return std::nullopt;
    // The port follows the last ":" after any "]", so "[::1]:8443" splits
    // there while a bare "::1" reads as host ":" and port "1".
    size_t bracket = pattern.rfind(']');
    size_t search_from = bracket == std::string::npos ? 0 : bracket + 1;
    size_t colon = pattern.rfind(':');
    std::string_view host_part = pattern;
    std::optional<uint16_t> pattern_port;
    if (colon != std::string::npos && colon >= search_from) {
        pattern_port = parse_port(std::string_view(pattern).substr(colon + 1));
        if (!pattern_port)
            return std::nullopt;
        host_part = std::string_view(pattern).substr(0, colon);
    }
    while (!host_part.empty() && (host_part.front() == '[' || host_part.front() == ']'))
        host_part.remove_prefix(1);
    while (!host_part.empty() && (host_part.back() == '[' || host_part.back() == ']'))
        host_part.remove_suffix(1);
    if (host_part.empty())
        return std::nullopt;

    int base = 0;
    if (host_part.starts_with("*.")) {
        std::string_view rest = host_part.substr(2);
        if (rest.empty())
            return std::nullopt;
        std::string suffix = "." + std::string(rest);
        // One or more labels in front: never the domain itself.
        if (!(host.size() > suffix.size() && host.ends_with(suffix)))
            return std::nullopt;
        base = 1;
    } else {
        if (host_part.find('*') != std::string_view::npos || host != host_part)
            return std::nullopt;
        base = 3;
    }
    if (!pattern_port)
        return base;
    if (!port || *port != *pattern_port)
        return std::nullopt;
    return base + 1;
}

const HostCert* best_match(const std::vector<HostCert>& entries, std::string_view host, std::optional<uint16_t> port)
{
    const HostCert* best = nullptr;
    int best_score = 0;
    for (const auto& entry : entries) {
        if (!entry.enabled)
            continue;
        auto points = score(entry.host, host, port);
        if (!points)
            continue;
        // Strictly better only, so the earlier of two equal entries stays.
        if (!best || *points > best_score || (*points == best_score && entry.host.size() > best->host.size())) {
            best = &entry;
            best_score = *points;
        }
    }
    return best;
}

static std::optional<url::Url> parse_target(std::string_view text)
{
    auto url = url::Url::parse(text);
    if (url && !std::holds_alternative<url::NoHost>(url->host_record())
        && !std::holds_alternative<url::EmptyHost>(url->host_record()))
        return std::move(*url);
    if (text.find("://") != std::string_view::npos)
        return std::nullopt;
    auto https = url::Url::parse("https://" + std::string(text));
    if (!https)
        return std::nullopt;
    return std::move(*https);
}

std::optional<model::TlsConfig> for_url(std::string_view url_text)
{
    std::string_view text = trim_whitespace(url_text);
    if (text.empty())
        return std::nullopt;
    auto url = parse_target(text);
    if (!url)
        return std::nullopt;
    std::string host = url::serialize_host(url->host_record());
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    host = ascii::lowered(host);
    if (host.empty())
        return std::nullopt;
    std::optional<uint16_t> port = url->port_number();
    if (!port)
        port = url::default_port(url->scheme()); // none for schemes without a default
    return cache().with_list([&](const HostCerts& list) -> std::optional<model::TlsConfig> {
        const HostCert* entry = best_match(list.entries, host, port);
        if (!entry)
            return std::nullopt;
        return entry->tls;
    });
}

// Ids, normalised hosts, and secrets moved into the store, entry by entry;
// the first refusal of the secret store stops the save.
static std::expected<void, std::string> prepare_entries(HostCerts& list, store::SecretAccess& access)
{
    for (auto& entry : list.entries) {
        if (entry.id.empty())
            entry.id = uuid::new_v4();
        entry.host = ascii::lowered(trim_whitespace(entry.host));
        auto& tls = entry.tls;
        if (auto moved = store::persist_credential(tls.client_cert_password, tls.client_cert_password_ref, access); !moved)
            return std::unexpected(moved.error().message());
        if (auto moved = store::persist_credential(tls.client_key_pem, tls.client_key_pem_ref, access); !moved)
            return std::unexpected(moved.error().message());
    }
    return {};
}

static std::string system_text(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

static bool write_all(int fd, std::string_view contents)
{
    while (!contents.empty()) {
        ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        contents.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// The whole text to "certificates.tmp.<pid>", flushed to disk, then renamed
// over the file, so a reader sees the old list or the new one, never a mix.
// An existing file's permission bits are kept. A temporary file left by a
// failure is not removed: it holds references only, never a secret.
static std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::path temporary = path;
    temporary.replace_extension("tmp." + std::to_string(::getpid()));
    auto write_failure = [&](int error) {
        return std::unexpected("write " + temporary.string() + ": " + system_text(error));
    };
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return write_failure(errno);
    struct stat existing {};
    bool written = (::stat(path.c_str(), &existing) != 0 || ::fchmod(fd, existing.st_mode & 07777) == 0)
        && write_all(fd, text) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written)
        return write_failure(error);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return std::unexpected("rename into " + path.string() + ": " + system_text(errno));
    return {};
}

static store::ReferenceSet referenced_secrets(const HostCerts& list)
{
    store::ReferenceSet references;
    for (const auto& entry : list.entries)
        for (const auto* reference : { &entry.tls.client_cert_password_ref, &entry.tls.client_key_pem_ref })
            if (!reference->empty())
                references.insert(*reference);
    return references;
}

// Stored values that neither list to save references, among those the
// lists it replaces did. Called once the new file is in place, so a failed
// save never loses a value the old file needs.
static void delete_abandoned_secrets(const HostCerts& base, const HostCerts& on_disk, const HostCerts& saved,
    store::SecretAccess& access)
{
    store::ReferenceSet kept = referenced_secrets(saved);
    store::ReferenceSet abandoned = referenced_secrets(base);
    abandoned.merge(referenced_secrets(on_disk));
    for (const auto& reference : abandoned)
        if (!kept.contains(reference))
            (void)access.remove(reference); // a value left behind is harmless; the save stands
}

static std::map<std::string_view, const HostCert*> by_id(const HostCerts& list)
{
    std::map<std::string_view, const HostCert*> entries;
    for (const auto& entry : list.entries)
        entries.emplace(entry.id, &entry); // the first of a repeated id stands
    return entries;
}

HostCerts merge(const HostCerts& base, const HostCerts& wanted, const HostCerts& on_disk)
{
    auto base_entries = by_id(base);
    auto wanted_entries = by_id(wanted);
    auto disk_entries = by_id(on_disk);
    HostCerts merged;
    for (const auto& entry : wanted.entries) {
        auto seen = base_entries.find(entry.id);
        bool unchanged = seen != base_entries.end() && *seen->second == entry;
        if (!unchanged) {
            merged.entries.push_back(entry);
            continue;
        }
        // Left as it was here: another process's edit of it, or its removal, stands.
        if (auto saved = disk_entries.find(entry.id); saved != disk_entries.end())
            merged.entries.push_back(*saved->second);
    }
    // Added by another process since; an entry removed here stays removed.
    for (const auto& entry : on_disk.entries)
        if (!base_entries.contains(entry.id) && !wanted_entries.contains(entry.id))
            merged.entries.push_back(entry);
    return merged;
}

std::expected<void, std::string> set(HostCerts list)
{
    auto path = certs_path();
    if (!path)
        return std::unexpected(std::string("no OS data directory"));
    if (!path->has_parent_path())
        return std::unexpected(std::string("invalid certificates path"));
    std::error_code created;
    std::filesystem::create_directories(path->parent_path(), created);
    if (created)
        return std::unexpected("create " + path->parent_path().string() + ": " + created.message());
    // The window and the command line each cache the list. Held from reading
    // the file to deleting abandoned secrets, so that another process's save
    // is neither overwritten nor robbed of a secret it just stored.
    auto lock = util::FileLock::acquire(*path);
    if (!lock)
        return std::unexpected("lock " + util::lock_file_for(*path).string() + ": " + lock.error().message());
    HostCerts base = get();
    HostCerts on_disk = read_from_disk();
    store::SecretAccess& access = secrets::store_access();
    if (auto prepared = prepare_entries(list, access); !prepared)
        return prepared;
    HostCerts merged = merge(base, list, on_disk);
    if (auto replaced = replace_file(*path, codec::to_json_indented(merged)); !replaced)
        return replaced;

    cache().replace(merged);
    delete_abandoned_secrets(base, on_disk, merged, access);
    return {};
}

model::TlsConfig or_registered(model::TlsConfig tls, std::string_view url)
{
    if (!tls::is_empty(tls))
        return tls;
    auto registered = for_url(url);
    if (!registered)
        return tls;
    // No variable is known outside a request; the substitution still reads
    // the key text and password from the secret store by their references.
    return vars::substitute_tls(std::move(*registered), {});
}

}

QUOLL_CODEC_DEFINE(quoll::certs::HostCert);
QUOLL_CODEC_DEFINE(quoll::certs::HostCerts);
