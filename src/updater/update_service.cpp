/*
 * Finds, fetches and installs an update. A check walks the configured endpoints, turns the first
 * usable answer into an offer and compares its version with the running one; a download then
 * fetches the offer's package and returns it only once its signature verifies; installing writes
 * those bytes over the target. Manifest and package share one libcurl transfer routine, which
 * differs between them only in size cap, time limit and progress reporting. The steps are separate
 * calls, with the offer and then the package bytes carried between them by the caller.
 */
#include "updater/update_service.h"

#include "engine/http/curl_options.h"
#include "util/atomic_file.h"

#include <curl/curl.h>
#include <sys/utsname.h>

#include <memory>

namespace quoll::updater {

// On an aarch64 machine this gives "linux-aarch64-appimage", then "linux-aarch64". Should uname
// fail, x86_64 is assumed.
std::vector<std::string> platform_targets()
{
    utsname machine {};
    std::string arch = ::uname(&machine) == 0 ? machine.machine : "x86_64";
    return { "linux-" + arch + "-appimage", "linux-" + arch };
}

// A member that is missing, null or of another type reads as absent, so a numeric "version" falls
// through to "name" and a null "notes" is no error.
static std::optional<std::string> text_member(const nlohmann::json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::expected<UpdateOffer, std::string> read_manifest(const nlohmann::json& manifest, std::span<const std::string> targets)
{
    if (!manifest.is_object())
        return std::unexpected("the update feed's answer is not a JSON object");
    auto version_text = text_member(manifest, "version");
    if (!version_text)
        version_text = text_member(manifest, "name");
    if (!version_text)
        return std::unexpected("missing field `version`");
    // A leading "v" is how feeds often write a version.
    std::string_view bare = *version_text;
    // Only one "v" is dropped: "v2.1.0" is parsed as "2.1.0". The error below quotes the text as
    // the feed wrote it.
    if (bare.starts_with('v'))
        bare.remove_prefix(1);
    auto version = context::parse_version(bare);
    if (!version)
        return std::unexpected("the update feed's version '" + *version_text + "' is not a version: " + version.error().message());
    UpdateOffer offer { std::move(*version), text_member(manifest, "notes"), text_member(manifest, "pub_date"), {}, {} };

    // Without a "platforms" object the manifest itself is the entry. Once there is one, `url` and
    // `signature` at the top level are no longer considered, even if no target matches.
    const nlohmann::json* entry = &manifest;
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
        entry = nullptr;
        // The order of `targets` decides, not the order in the manifest, so the more specific name
        // wins when both are listed.
        for (const auto& target : targets) {
            if (auto found = platforms->find(target); found != platforms->end() && found->is_object()) {
                entry = &*found;
                break;
            }
        }
        if (!entry) {
            std::string tried;
            for (const auto& target : targets)
                tried += (tried.empty() ? "" : ", ") + target;
            return std::unexpected("None of the fallback platforms `[" + tried
                + "]` were found in the response `platforms` object");
        }
    }
    auto url = text_member(*entry, "url");
    if (!url)
        return std::unexpected("the `url` field was not set on the updater response");
    auto signature = text_member(*entry, "signature");
    if (!signature)
        return std::unexpected("the `signature` field was not set on the updater response");
    // Decoding here makes a badly encoded signature fail the check, before a large package is
    // downloaded for it.
    auto signature_file = signature_file_from_manifest(*signature);
    if (!signature_file)
        return std::unexpected(signature_file.error());
    offer.url = std::move(*url);
    offer.signature = std::move(*signature_file);
    return offer;
}

bool is_update(const context::Version& running, const context::Version& offered, Downgrades downgrades)
{
    // The offered version comes first, so a positive order means it is newer. With 2.1.0 running
    // and 2.0.0 offered the order is negative, which counts as an update only when downgrades are
    // allowed; equal precedence never does.
    auto order = context::compare_precedence(offered, running);
    if (downgrades == Downgrades::Allow)
        return order != 0;
    return order > 0;
}

namespace {

struct Fetched {
    long status = 0;
    std::string body;
};

// State shared by the two libcurl callbacks during one transfer. The pointers are borrowed from
// the caller of the transfer and must stay valid until it ends.
struct Sink {
    std::string* body;
    uint64_t limit;
    const Progress* progress;
    curl_off_t total = 0;
    bool too_large = false;
};

}

static size_t write_capped(char* data, size_t size, size_t count, void* opaque)
{
    auto* sink = static_cast<Sink*>(opaque);
    size_t bytes = size * count;
    // The test comes before the append, so the body never grows past the limit. Returning 0 for a
    // non-empty chunk makes libcurl abort, and the flag records why.
    if (sink->body->size() + bytes > sink->limit) {
        sink->too_large = true;
        return 0;
    }
    sink->body->append(data, bytes);
    // The pointer is null for manifests, and the function behind it may be empty for packages;
    // calling an empty std::function would throw.
    if (sink->progress && *sink->progress)
        (*sink->progress)(sink->body->size(), static_cast<uint64_t>(sink->total > 0 ? sink->total : 0));
    return bytes;
}

static int note_total(void* opaque, curl_off_t total, curl_off_t, curl_off_t, curl_off_t)
{
    // The total stays 0 while the server has announced no length. Returning anything but 0 here
    // could stop the transfer.
    static_cast<Sink*>(opaque)->total = total;
    return 0;
}

// One GET over https only (redirects too), verified against the system's
// roots unless the transport names others.
static std::expected<Fetched, std::string> fetch(const std::string& url, uint64_t limit,
    std::chrono::seconds time_limit, const Transport& transport, const Progress* progress)
{
    engine::initialise_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle)
        return std::unexpected("the update could not be fetched: out of memory");
    Fetched fetched;
    Sink sink { &fetched.body, limit, progress };
    char error_text[CURL_ERROR_SIZE] = {};
    engine::CurlOptions options(handle.get());
    options.set(CURLOPT_URL, url.c_str());
    options.set(CURLOPT_PROTOCOLS_STR, "https");
    options.set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    options.set(CURLOPT_FOLLOWLOCATION, 1L);
    options.set(CURLOPT_MAXREDIRS, 5L);
    options.set(CURLOPT_SSL_VERIFYPEER, 1L);
    options.set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (transport.roots_file)
        options.set(CURLOPT_CAINFO, transport.roots_file->c_str());
    options.set(CURLOPT_CONNECTTIMEOUT, 30L);
    options.set(CURLOPT_TIMEOUT, static_cast<long>(time_limit.count()));
    // Stops a transfer whose announced length is already too large; `write_capped` covers bodies
    // that arrive without a length.
    options.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    options.set(CURLOPT_WRITEFUNCTION, &write_capped);
    options.set(CURLOPT_WRITEDATA, &sink);
    options.set(CURLOPT_XFERINFOFUNCTION, &note_total);
    options.set(CURLOPT_XFERINFODATA, &sink);
    // libcurl calls the transfer-info callback only when this is 0, and without it the total would
    // stay unknown.
    options.set(CURLOPT_NOPROGRESS, 0L);
    options.set(CURLOPT_ERRORBUFFER, error_text);
    options.set(CURLOPT_USERAGENT, "Quoll/2.1.0");
    if (auto refused = options.refusal(url))
        return std::unexpected("the update could not be fetched: " + refused->text);
    CURLcode code = curl_easy_perform(handle.get());
    // Tested before the general failure, since an abort by `write_capped` would otherwise surface
    // as a plain write error.
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected("the update feed sent more than " + std::to_string(limit) + " bytes for " + url);
    if (code != CURLE_OK)
        return std::unexpected("the update could not be fetched from " + url + ": "
            + (error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code))));
    // An HTTP error status is not a libcurl failure here, so a 404 also arrives as a fetched
    // result and callers must judge the status.
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &fetched.status);
    return fetched;
}

std::expected<std::optional<UpdateOffer>, std::string> check(const context::UpdateSettings& settings,
    const context::Version& running, Downgrades downgrades, const Transport& transport)
{
    if (settings.endpoints.empty())
        return std::unexpected("Updater does not have any endpoints set.");
    std::string last_failure;
    // A failed transfer or a status outside 200 to 299 moves on to the next endpoint. Any other
    // answer is final: a body that is not JSON or lacks a needed field ends the check with an
    // error, without asking the remaining endpoints.
    for (const auto& endpoint : settings.endpoints) {
        auto fetched = fetch(endpoint, MAX_MANIFEST_BYTES, MANIFEST_TIME_LIMIT, transport, nullptr);
        if (!fetched) {
            last_failure = fetched.error();
            continue;
        }
        // Must precede the range test, which 204 would pass, leaving an empty body to fail as
        // JSON.
        if (fetched->status == 204)
            return std::nullopt;
        if (fetched->status < 200 || fetched->status > 299) {
            last_failure = "the update feed " + endpoint + " answered with status " + std::to_string(fetched->status);
            continue;
        }
        // The last argument turns exceptions off, so malformed text gives a discarded value
        // instead of a throw.
        auto manifest = nlohmann::json::parse(fetched->body, nullptr, false);
        if (manifest.is_discarded())
            return std::unexpected("the update feed's answer is not JSON");
        auto offer = read_manifest(manifest, platform_targets());
        if (!offer)
            return std::unexpected(offer.error());
        if (!is_update(running, offer->version, downgrades))
            return std::nullopt;
        return std::move(*offer);
    }
    // Only the last endpoint's failure is reported. The list is not empty, so there is one.
    return std::unexpected(last_failure);
}

std::expected<std::string, std::string> download(const UpdateOffer& offer, const PublicKey& key,
    const Transport& transport, Progress progress)
{
    auto fetched = fetch(offer.url, MAX_PACKAGE_BYTES, PACKAGE_TIME_LIMIT, transport, &progress);
    if (!fetched)
        return std::unexpected(fetched.error());
    // Checked before the signature so that an error page is reported by its status and not as a
    // mismatch.
    if (fetched->status < 200 || fetched->status > 299)
        return std::unexpected("the update package " + offer.url + " answered with status "
            + std::to_string(fetched->status));
    if (auto verified = verify(fetched->body, offer.signature, key); !verified)
        return std::unexpected(verified.error());
    return std::move(fetched->body);
}

// No signature is checked here, so `package` must be the bytes `download` returned.
std::expected<void, std::string> install(std::string_view package, const std::filesystem::path& target)
{
    if (auto error = util::write_file_atomically(target, package))
        return std::unexpected("the update could not be installed at " + target.string() + ": " + error.message());
    return {};
}

}
