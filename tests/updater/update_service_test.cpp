// The update service against a loopback HTTPS feed (nginx with a throw-away
// CA), with packages signed by Debian's minisign.
#include "updater/update_service.h"

#include "../engine/peer.h"
#include "../engine/pki.h"
#include "support/file_text.h"
#include "support/process.h"
#include "support/temp_folder.h"
#include "util/base64.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace quoll::updater {
namespace {

// A minisign key pair and what it signed, made with the minisign tool.
struct Signer {
    // Folder that holds `key.pub` and `key.sec`; sign() finds the secret key here by its fixed
    // name, so the folder has to outlive the Signer.
    fs::path dir;
    // The text of `key.pub`, not its path: the form read_public_key() takes, and base64 over the
    // whole of it gives the settings form.
    std::string public_file;

    std::string sign(const fs::path& file, const std::string& trusted, bool prehashed) const
    {
        // Every path and the comment go through shell_quote(), since the line is parsed by /bin/sh
        // and a trusted comment such as "version 2.2.0" holds a space. With /dev/null as standard
        // input a prompt meets end of file and cannot hang the test.
        std::string command = "minisign -S " + std::string(prehashed ? "" : "-l ") + "-s "
            + test::shell_quote((dir / "key.sec").string()) + " -m " + test::shell_quote(file.string()) + " -t "
            + test::shell_quote(trusted) + " -x " + test::shell_quote(file.string() + ".minisig") + " </dev/null";
        if (test::run_command(command + " >/dev/null 2>&1").status != 0)
            throw std::runtime_error("minisign -S failed");
        return test::read_file_text(file.string() + ".minisig");
    }
};

// Makes a new key pair in `dir`, creating the folder first. `-W` leaves the secret key without a
// password, which is what lets sign() run unattended.
Signer make_signer(const fs::path& dir)
{
    fs::create_directories(dir);
    std::string command = "minisign -G -W -p " + test::shell_quote((dir / "key.pub").string()) + " -s "
        + test::shell_quote((dir / "key.sec").string()) + " </dev/null >/dev/null 2>&1";
    if (test::run_command(command).status != 0)
        throw std::runtime_error("minisign -G failed");
    return { dir, test::read_file_text(dir / "key.pub") };
}

// Shares one feed, one test CA and two key pairs among the tests, as starting nginx and making
// keys for each test would be slow. The site folder is shared too: what one test published stays
// until the next publish(), so a test that depends on the feed's content has to publish its own
// first.
class UpdateService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The scratch folder comes first because the keys, the site and nginx's own folder are all
        // made below it. The port has to be known before anything calls at(), which builds the
        // feed's addresses from it.
        s_scratch = new test::TempFolder("quoll-updater");
        s_pki = new test::Pki(test::make_pki());
        s_signer = new Signer(make_signer(s_scratch->path() / "keys"));
        // A second, equally valid key pair, so that a test can check a good signature against the
        // wrong key.
        s_other = new Signer(make_signer(s_scratch->path() / "other-keys"));
        fs::create_directories(s_scratch->path() / "site/latest");
        s_port = test::free_port();
        std::string root = (s_scratch->path() / "site").string();
        // Files come from the site folder, except at two exact paths that nginx answers by itself:
        // 204, a feed with nothing to offer, and 503, a feed that is failing. Neither needs a file
        // on disk.
        s_feed = new test::Peer(test::start_nginx(s_scratch->path() / "nginx",
            "server { listen 127.0.0.1:@PORT@ ssl; ssl_certificate " + s_pki->path("server.pem").string()
                + "; ssl_certificate_key " + s_pki->path("server.key").string() + "; root " + root
                + "; location = /empty/latest/latest.json { return 204; } "
                  "location = /broken/latest/latest.json { return 503; } }",
            s_port));
    }
    static void TearDownTestSuite()
    {
        // The feed goes first and the scratch folder last, since nginx serves files from that
        // folder. The CA's folder is removed before `s_pki` is deleted because its path is read
        // from that object.
        delete s_feed;
        delete s_other;
        delete s_signer;
        std::error_code ignored;
        fs::remove_all(s_pki->dir, ignored);
        delete s_pki;
        delete s_scratch;
    }

    static std::string at(const std::string& path) { return "https://127.0.0.1:" + std::to_string(s_port) + path; }
    // Where a file must lie for the feed to serve it: site("quoll.bin") is what at("/quoll.bin")
    // fetches.
    static fs::path site(const std::string& path) { return s_scratch->path() / "site" / path; }
    // Makes the client accept the feed's certificate, which the test CA issued; a default
    // Transport does not know that CA.
    static Transport test_roots() { return { s_pki->path("ca.pem") }; }
    // Uses EXPECT because ASSERT cannot return from a function with a result. On failure the test
    // is already marked failed and goes on with a default key.
    static PublicKey key_of(const Signer& signer)
    {
        auto key = read_public_key(signer.public_file);
        EXPECT_TRUE(key) << key.error();
        return key.value_or(PublicKey {});
    }

    // Publishes `package` with the manifest announcing `version`.
    static void publish(const std::string& version, const std::string& package, const std::string& signature)
    {
        // The package name is fixed, so each call replaces the package and manifest of the one
        // before. Package and signature are separate arguments and are not compared here, which
        // lets a test publish bytes that were not the ones signed.
        test::write_text(site("quoll.bin"), package);
        // The package is listed under the last of platform_targets(), and the signature, itself
        // several lines of text, goes in as base64.
        nlohmann::json manifest { { "version", version }, { "notes", "Fixes." }, { "pub_date", "2026-12-01T00:00:00Z" },
            { "platforms",
                { { platform_targets().back(),
                    { { "url", at("/quoll.bin") }, { "signature", base64::encode(signature) } } } } } };
        test::write_text(site("latest/latest.json"), manifest.dump());
    }

    static inline test::TempFolder* s_scratch = nullptr;
    static inline test::Pki* s_pki = nullptr;
    static inline Signer* s_signer = nullptr;
    static inline Signer* s_other = nullptr;
    static inline test::Peer* s_feed = nullptr;
    static inline int s_port = 0;
};

TEST_F(UpdateService, SignaturesOfMinisignVerifyAndAnyChangeFails)
{
    fs::path file = s_scratch->path() / "package.bin";
    std::string package = "the new program\n";
    test::write_text(file, package);
    std::string prehashed = s_signer->sign(file, "version 2.2.0", true);
    std::string legacy = s_signer->sign(file, "version 2.2.0", false);
    // The edits below work on the signature's line breaks; without one, the substr() in the last
    // case would throw.
    ASSERT_NE(prehashed.find('\n'), std::string::npos);
    PublicKey key = key_of(*s_signer);

    // Changes one character of a line counted from 0. An 'A' becomes 'B' and anything else becomes
    // 'A', so the result always differs and is still valid base64. The text must have at least
    // `line` line breaks.
    auto flip_in_line = [](std::string text, size_t line, size_t column) {
        size_t at = 0;
        for (size_t i = 0; i < line; ++i)
            at = text.find('\n', at) + 1;
        at += column;
        text[at] = text[at] == 'A' ? 'B' : 'A';
        return text;
    };
    auto replace_comment = [](std::string text, const std::string& comment) {
        // The leading line break keeps the search from matching inside "untrusted comment: " on
        // the first line. 18 is the length of the searched text, line break included, so `start`
        // lands on the comment's first character.
        size_t start = text.find("\ntrusted comment: ") + 18;
        size_t end = text.find('\n', start);
        return text.replace(start, end - start, comment);
    };
    struct Case {
        const char* name;
        std::string data;
        std::string signature;
        PublicKey key;
        std::string error;
    };
    const Case cases[] = {
        { "prehashed (ED)", package, prehashed, key, "" },
        { "legacy (Ed)", package, legacy, key, "" },
        { "a changed byte", "the new program!", prehashed, key, "the update's signature does not match the downloaded file" },
        { "a changed byte, legacy", "The new program\n", legacy, key,
            "the update's signature does not match the downloaded file" },
        { "another key", package, prehashed, key_of(*s_other),
            "the update was signed with another key than the configured one" },
        { "a changed trusted comment", package, replace_comment(prehashed, "version 9.9.9"), key,
            "the update's trusted comment does not match its signature" },
        { "a changed signature", package, flip_in_line(prehashed, 1, 40), key,
            "the update's signature does not match the downloaded file" },
        { "a changed key id", package, flip_in_line(prehashed, 1, 4), key,
            "the update was signed with another key than the configured one" },
        { "not a signature", package, "hello", key, "the update's signature is not a minisign signature" },
        { "a changed untrusted comment", package, "untrusted comment: anything" + prehashed.substr(prehashed.find('\n')),
            key, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto verified = verify(c.data, c.signature, c.key);
        if (c.error.empty()) {
            ASSERT_TRUE(verified) << verified.error();
            EXPECT_EQ(verified->trusted_comment, "version 2.2.0");
        } else {
            ASSERT_FALSE(verified);
            EXPECT_EQ(verified.error(), c.error);
        }
    }
}

TEST_F(UpdateService, TheSettingsFormOfTheKeyIsTheBase64OfItsFile)
{
    auto key = read_public_key_setting(base64::encode(s_signer->public_file));
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->key, key_of(*s_signer).key);
    EXPECT_FALSE(read_public_key_setting("not base64!"));
    // Four base64 characters carry 3 bytes, far short of the 42 in a minisign public key, so the
    // right layout alone is not enough.
    EXPECT_FALSE(read_public_key("untrusted comment: x\nAAAA\n"));
}

TEST_F(UpdateService, ManifestsAreReadAsTheFeedWritesThem)
{
    // Has the line layout of a signature but no real one: read_manifest() passes it on without
    // verifying it.
    const std::string signature = "untrusted comment: a\nB\ntrusted comment: c\nD\n";
    const std::vector<std::string> targets { "linux-x86_64-appimage", "linux-x86_64" };
    struct Case {
        const char* name;
        nlohmann::json manifest;
        std::string error;
    };
    // The first two cases give the signature as base64 and as plain text, and both must come out
    // as the same text. "name and a v" takes the version from `name` and drops the "v"; "second
    // target" must be found although the first target is absent.
    const Case cases[] = {
        { "direct", { { "version", "2.2.0" }, { "url", "https://a/b" }, { "signature", base64::encode(signature) } }, "" },
        { "name and a v", { { "name", "v2.2.0" }, { "url", "https://a/b" }, { "signature", signature } }, "" },
        { "second target", { { "version", "2.2.0" }, { "platforms", { { "linux-x86_64", { { "url", "https://a/b" }, { "signature", signature } } } } } }, "" },
        { "no url", { { "version", "2.2.0" }, { "signature", signature } },
            "the `url` field was not set on the updater response" },
        { "no signature", { { "version", "2.2.0" }, { "url", "https://a/b" } },
            "the `signature` field was not set on the updater response" },
        { "no platform of ours", { { "version", "2.2.0" }, { "platforms", { { "darwin-aarch64", { { "url", "u" } } } } } },
            "None of the fallback platforms `[linux-x86_64-appimage, linux-x86_64]` were found in the response "
            "`platforms` object" },
        { "no version", { { "url", "https://a/b" }, { "signature", signature } }, "missing field `version`" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto offer = read_manifest(c.manifest, targets);
        if (c.error.empty()) {
            ASSERT_TRUE(offer) << offer.error();
            EXPECT_EQ(offer->version.text(), "2.2.0");
            EXPECT_EQ(offer->url, "https://a/b");
            EXPECT_EQ(offer->signature, signature);
        } else {
            ASSERT_FALSE(offer);
            EXPECT_EQ(offer.error(), c.error);
        }
    }
}

TEST_F(UpdateService, OnlyAGreaterVersionIsAnUpdateUnlessDowngradesAreAllowed)
{
    auto running = *context::parse_version("2.1.0");
    // `refuse` and `allow` are the answers expected from is_update() under each Downgrades mode,
    // not settings. An equal version is no update in either, and 2.1.0-rc.1 ranks below 2.1.0
    // because a pre-release comes before its release.
    struct Case {
        const char* offered;
        bool refuse;
        bool allow;
    };
    const Case cases[] = {
        { "2.1.0", false, false },
        { "2.1.1", true, true },
        { "2.2.0", true, true },
        { "2.0.9", false, true },
        { "2.1.0-rc.1", false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        auto offered = *context::parse_version(c.offered);
        EXPECT_EQ(is_update(running, offered, Downgrades::Refuse), c.refuse);
        EXPECT_EQ(is_update(running, offered, Downgrades::Allow), c.allow);
    }
}

TEST_F(UpdateService, CheckDownloadAndInstallAgainstTheFeed)
{
    fs::path package_file = s_scratch->path() / "new.bin";
    std::string package(300'000, 'q');
    test::write_text(package_file, package);
    publish("2.2.0", package, s_signer->sign(package_file, "quoll 2.2.0", true));

    context::UpdateSettings settings { { at("/latest/latest.json") }, base64::encode(s_signer->public_file) };
    auto running = *context::parse_version("2.1.0");
    auto offer = check(settings, running, Downgrades::Refuse, test_roots());
    ASSERT_TRUE(offer) << offer.error();
    // Two layers: the line before checks that the feed could be read, this one that it held an
    // update.
    ASSERT_TRUE(*offer);
    EXPECT_EQ((*offer)->version.text(), "2.2.0");
    EXPECT_EQ((*offer)->notes, "Fixes.");

    // Each call overwrites the value, so what remains is the last count reported. It must be the
    // running total of 300,000 bytes, not the size of the last piece; starting at 0 also catches a
    // callback that is not called.
    uint64_t last_received = 0;
    auto downloaded = download(**offer, key_of(*s_signer), test_roots(),
        [&](uint64_t received, uint64_t) { last_received = received; });
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(*downloaded, package);
    EXPECT_EQ(last_received, package.size());

    fs::path target = s_scratch->path() / "installed/quoll.AppImage";
    fs::create_directories(target.parent_path());
    test::write_text(target, "old program");
    // Mode 0750, an unusual one for a new file, so the check after install() shows that the old
    // program's permissions were carried over.
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ASSERT_TRUE(install(*downloaded, target));
    EXPECT_EQ(test::read_file_text(target), package);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    // The same version again, or an older one, is no update; 204 is none either.
    publish("2.1.0", package, s_signer->sign(package_file, "quoll 2.1.0", true));
    // Must be a success without an offer: a result that holds an error does not equal nullopt, so
    // a failed fetch cannot pass for "no update".
    EXPECT_EQ(check(settings, running, Downgrades::Refuse, test_roots()), std::nullopt);
    publish("2.0.9", package, s_signer->sign(package_file, "quoll 2.0.9", true));
    EXPECT_EQ(check(settings, running, Downgrades::Refuse, test_roots()), std::nullopt);
    // The feed still announces 2.0.9, so the mode alone turns the same answer into an offer.
    auto downgrade = check(settings, running, Downgrades::Allow, test_roots());
    ASSERT_TRUE(downgrade && *downgrade);
    context::UpdateSettings empty { { at("/empty/latest/latest.json") }, settings.pubkey };
    EXPECT_EQ(check(empty, running, Downgrades::Refuse, test_roots()), std::nullopt);
}

TEST_F(UpdateService, ATamperedPackageNeverReachesTheTarget)
{
    fs::path package_file = s_scratch->path() / "signed.bin";
    test::write_text(package_file, "the signed program");
    std::string signature = s_signer->sign(package_file, "quoll 2.2.0", true);
    // The feed serves other bytes than those signed.
    publish("2.2.0", "the tampered program", signature);
    context::UpdateSettings settings { { at("/latest/latest.json") }, base64::encode(s_signer->public_file) };
    auto offer = check(settings, *context::parse_version("2.1.0"), Downgrades::Refuse, test_roots());
    // The check succeeds, as it reads the manifest and not the package. The mismatch shows in
    // download(), which returns an error in place of the bytes and so leaves nothing to hand to
    // install().
    ASSERT_TRUE(offer && *offer);
    auto downloaded = download(**offer, key_of(*s_signer), test_roots());
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), "the update's signature does not match the downloaded file");
}

TEST_F(UpdateService, TheFeedIsReachedOverHttpsWithTrustedRootsOnly)
{
    // Nothing is published here: the checks below end before a manifest would be read, so it does
    // not matter what earlier tests left on the feed.
    context::UpdateSettings settings { { at("/latest/latest.json") }, base64::encode(s_signer->public_file) };
    auto running = *context::parse_version("2.1.0");
    // The system's roots do not know the test CA.
    auto untrusted = check(settings, running, Downgrades::Refuse, {});
    ASSERT_FALSE(untrusted);
    EXPECT_NE(untrusted.error().find("could not be fetched"), std::string::npos) << untrusted.error();

    // An offer built by hand, with a plain http address on the feed's own port: download() must
    // refuse it even though a server listens there and the test CA is given.
    UpdateOffer plain { running, std::nullopt, std::nullopt,
        "http://127.0.0.1:" + std::to_string(s_port) + "/quoll.bin", "" };
    auto refused = download(plain, key_of(*s_signer), test_roots());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("could not be fetched"), std::string::npos) << refused.error();

    context::UpdateSettings failing { { at("/broken/latest/latest.json") }, settings.pubkey };
    auto broken = check(failing, running, Downgrades::Refuse, test_roots());
    ASSERT_FALSE(broken);
    // A server that answers with an error status is reported with that status, so it can be told
    // from a connection that failed and from the 204 that means no update.
    EXPECT_NE(broken.error().find("answered with status 503"), std::string::npos) << broken.error();
    // An empty endpoint list is an error of its own and must not read as "no update".
    context::UpdateSettings none { {}, settings.pubkey };
    EXPECT_EQ(check(none, running, Downgrades::Refuse, test_roots()).error(), "Updater does not have any endpoints set.");
}

}
}
