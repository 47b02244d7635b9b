/*
 * Checks the agent log against real files in the folder that DataFolder sets up. Entries go in
 * through record or are written directly as JSON lines, and are then read back through tail, as
 * raw text or by file size. The log is a pair of files: agent-log.jsonl takes new lines and
 * agent-log.1.jsonl holds the ones rotated out before. The log calls take no path, so a DataFolder
 * has to be in scope before them. The listener outlives single tests, so a test that looks at
 * heard() has to empty it first.
 */
#include "agent/agent_log.h"

#include "codec/codec.h"
#include "data_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace agent_log = quoll::agent_log;
using agent_log::AgentLogEntry;
using agent_log::Outcome;
using agent_log::Transport;
using quoll::test::DataFolder;
using quoll::test::read_file_text;

// Everything but the time and the tool is fixed, so calling this twice with the same arguments
// gives equal entries. Tests use that to compare a stored or heard entry with a freshly built one.
static AgentLogEntry entry_at(uint64_t ts_ms, std::string tool = "list_requests")
{
    AgentLogEntry entry;
    entry.ts_ms = ts_ms;
    entry.transport = Transport::Headless;
    entry.client = "claude";
    entry.tool = std::move(tool);
    return entry;
}

// Keeps the order of the entries, so one comparison checks both which entries came back and in
// what sequence.
static std::vector<uint64_t> times_of(const std::vector<AgentLogEntry>& entries)
{
    std::vector<uint64_t> times;
    for (const auto& entry : entries)
        times.push_back(entry.ts_ms);
    return times;
}

// The listener of this test process: one per process, so every test that
// listens shares it.
static std::vector<AgentLogEntry>& heard()
{
    // A function-local static lives until the process ends, so entries heard in one test are still
    // here in the next unless they are cleared.
    static std::vector<AgentLogEntry> entries;
    return entries;
}

static void listen()
{
    // Initialised on the first call only; later calls reuse the same subscription. It stays active
    // between tests, so entries recorded by tests that never call listen() are collected too.
    static quoll::util::Subscription kept = agent_log::set_listener([](const AgentLogEntry& entry) { heard().push_back(entry); });
    // While one listener is installed, another is refused; its empty handle
    // leaves the first in place when it goes.
    auto second = agent_log::set_listener([](const AgentLogEntry&) { ADD_FAILURE() << "a second listener was installed"; });
    EXPECT_FALSE(second.active());
    EXPECT_TRUE(kept.active());
    // Drops what the lasting listener gathered in earlier tests, so counts start from zero.
    heard().clear();
}

static void write_entries(const fs::path& file, uint64_t first, uint64_t last)
{
    // An ofstream does not create missing parent folders, so without this the open would fail and
    // nothing would be written.
    fs::create_directories(file.parent_path());
    // Appending lets a file be built up over several calls, and binary mode keeps each newline a
    // single byte on platforms that would otherwise translate it.
    std::ofstream out(file, std::ios::app | std::ios::binary);
    // Both bounds are included and the oldest comes first: 11 to 13 writes three lines, 13 being
    // the last.
    for (uint64_t ts = first; ts <= last; ++ts)
        out << quoll::codec::to_json_compact(entry_at(ts)) << "\n";
}

TEST(AgentLog, WritesFieldsInOrderAndLeavesOutWhatIsAbsent)
{
    DataFolder data;
    // This entry sets no optional field. Its line therefore has no path, method, url, status or
    // error, while the outcome, duration and redaction values are still written with their
    // defaults.
    agent_log::record(entry_at(1));

    AgentLogEntry full = entry_at(2, "run_request");
    full.transport = Transport::App;
    full.path = "users/get.request.yaml";
    full.method = "GET";
    full.url = "https://api.example.com/users";
    full.status = 200;
    full.outcome = Outcome::Error;
    full.error = "boom";
    full.duration_ms = 15;
    full.redacted_vars = 2;
    full.redacted_auth = true;
    full.redacted_tls = true;
    full.secrets_sent = { "token" };
    full.needs_approval = true;
    full.write_decision = "allowed by setting";
    full.captured = { "id" };
    full.environment = "dev";
    agent_log::record(full);

    // Comparing the whole file pins the order of the keys and the single newline after each entry,
    // which a parsed comparison would miss.
    EXPECT_EQ(read_file_text(data.file("agent-log.jsonl")),
        R"({"tsMs":1,"transport":"headless","client":"claude","tool":"list_requests","outcome":"ok","durationMs":0,"redactedVars":0,"redactedAuth":false,"redactedTls":false,"needsApproval":false})"
        "\n"
        R"({"tsMs":2,"transport":"app","client":"claude","tool":"run_request","path":"users/get.request.yaml","method":"GET","url":"https://api.example.com/users","status":200,"outcome":"error","error":"boom","durationMs":15,"redactedVars":2,"redactedAuth":true,"redactedTls":true,"secretsSent":["token"],"needsApproval":true,"writeDecision":"allowed by setting","captured":["id"],"environment":"dev"})"
        "\n");
    // The same entries must survive the round trip through JSON, newest first.
    EXPECT_EQ(agent_log::tail(10), (std::vector { full, entry_at(1) }));
}

TEST(AgentLog, CutsLongTextsOnACharacterBoundaryButHandsTheListenerTheWholeEntry)
{
    struct Case {
        const char* name;
        std::string text;
        std::string stored;
    };
    // The mark is added after the cut and not counted in the limit: 600 bytes become 512 plus the
    // three UTF-8 bytes of the ellipsis, 515 in all.
    const std::string ellipsis = "\u2026";
    // In the last case the two-byte character follows 510 others and ends exactly at 512, so it is
    // kept whole and only "dd" is lost.
    const Case cases[] = {
        { "600 ASCII bytes", std::string(600, 'a'), std::string(512, 'a') + ellipsis },
        { "exactly 512 bytes", std::string(512, 'b'), std::string(512, 'b') },
        // "é" takes bytes 511 and 512: the cut moves back to its start.
        { "a character across the limit", std::string(511, 'c') + "é" + "dd", std::string(511, 'c') + ellipsis },
        { "a character ending at the limit", std::string(510, 'c') + "é" + "dd", std::string(510, 'c') + "é" + ellipsis },
    };
    listen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataFolder data;
        // The listener is shared by the cases as well, and the check below expects exactly one
        // entry.
        heard().clear();
        AgentLogEntry entry = entry_at(7, "run_request");
        // The same text goes into seven fields, so a single record shows which of them are
        // shortened.
        entry.url = c.text;
        entry.error = c.text;
        entry.path = c.text;
        entry.method = c.text;
        entry.write_decision = c.text;
        entry.environment = c.text;
        entry.client = c.text;
        agent_log::record(entry);

        auto stored = agent_log::tail(1);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].url, c.stored);
        EXPECT_EQ(stored[0].error, c.stored);
        EXPECT_EQ(stored[0].path, c.stored);
        // Only those three are ever cut.
        EXPECT_EQ(stored[0].method, c.text);
        EXPECT_EQ(stored[0].write_decision, c.text);
        EXPECT_EQ(stored[0].environment, c.text);
        EXPECT_EQ(stored[0].client, c.text);
        ASSERT_EQ(heard().size(), 1u);
        EXPECT_EQ(heard()[0], entry);
    }
}

// The size is tested before the new line is appended, and the new line does not count. A file one
// byte short of the bound is therefore left to grow past it, and one exactly at the bound is moved
// away first.
TEST(AgentLog, RotatesOnceTheCurrentFileReachesTwoMebibytes)
{
    struct Case {
        const char* name;
        uintmax_t size;
        bool rotates;
    };
    const Case cases[] = {
        { "one byte short", agent_log::ROTATE_AT_BYTES - 1, false },
        { "exactly the bound", agent_log::ROTATE_AT_BYTES, true },
        { "over the bound", agent_log::ROTATE_AT_BYTES + 100, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataFolder data;
        data.write("agent-log.1.jsonl", "older\n");
        // The newline makes up the last byte, so the file is exactly c.size bytes long.
        data.write("agent-log.jsonl", std::string(c.size - 1, 'x') + "\n");
        agent_log::record(entry_at(1));

        std::string line = quoll::codec::to_json_compact(entry_at(1)) + "\n";
        if (c.rotates) {
            // A size of exactly c.size shows that the full file replaced the previous log; had it
            // been appended, the six bytes of "older\n" would be counted too.
            EXPECT_EQ(fs::file_size(data.file("agent-log.1.jsonl")), c.size);
            EXPECT_EQ(read_file_text(data.file("agent-log.jsonl")), line);
        } else {
            EXPECT_EQ(read_file_text(data.file("agent-log.1.jsonl")), "older\n");
            EXPECT_EQ(fs::file_size(data.file("agent-log.jsonl")), c.size + line.size());
        }
    }
}

TEST(AgentLog, TailReadsNewestFirstAcrossBothFiles)
{
    DataFolder data;
    // With neither file present, tail gives an empty list.
    EXPECT_TRUE(agent_log::tail(5).empty());
    write_entries(data.file("agent-log.1.jsonl"), 1, 10);
    write_entries(data.file("agent-log.jsonl"), 11, 13);

    // The current file supplies 13, 12 and 11, and the previous one fills the remaining two places
    // with its newest, 10 and 9.
    EXPECT_EQ(times_of(agent_log::tail(5)), (std::vector<uint64_t> { 13, 12, 11, 10, 9 }));
    EXPECT_EQ(times_of(agent_log::tail(2)), (std::vector<uint64_t> { 13, 12 }));
    // Asking for more than there is returns the 10 + 3 entries that exist.
    EXPECT_EQ(agent_log::tail(100).size(), 13u);
    EXPECT_TRUE(agent_log::tail(0).empty());
}

TEST(AgentLog, TailSkipsLinesThatAreNotEntriesAndStopsAtBytesThatAreNotText)
{
    DataFolder data;
    std::string current;
    current += quoll::codec::to_json_compact(entry_at(1)) + "\n";
    current += R"({"tsMs":2,"transport":"app","client":"c","tool":"t","durationMs":0})" "\n";                         // no outcome
    // This line also ends in a carriage return and a newline, and it is still read as entry 3.
    current += R"({"tsMs":3,"transport":"app","client":"c","tool":"t","outcome":"ok","durationMs":0,"later":[1]})" "\r\n"; // an unknown key
    current += R"({"tsMs":4,"tsMs":4,"transport":"app","client":"c","tool":"t","outcome":"ok","durationMs":0})" "\n";    // a key twice
    current += "not json\n\n";
    // Leaves out the redaction fields and needsApproval, which a line may lack; a missing outcome,
    // as in entry 2, makes it no entry.
    current += R"({"tsMs":5,"transport":"app","client":"c","tool":"t","outcome":"ok","durationMs":0})" "\n";
    current += "\xff\xfe\n";
    current += quoll::codec::to_json_compact(entry_at(6)) + "\n";
    data.write("agent-log.jsonl", current);
    write_entries(data.file("agent-log.1.jsonl"), 100, 101);

    // Entry 6 is well formed but comes after the bytes that are not UTF-8, so it is not reached.
    // The stop affects that file alone: 101 and 100 still come from the previous one.
    EXPECT_EQ(times_of(agent_log::tail(10)), (std::vector<uint64_t> { 5, 3, 1, 101, 100 }));
}

TEST(AgentLog, RecordsRefusalsBecauseAccessIsOff)
{
    DataFolder data;
    agent_log::record_denied(Transport::Headless, "unknown", "connect");
    auto entries = agent_log::tail(1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].outcome, Outcome::Denied);
    EXPECT_EQ(entries[0].error, "Agent access is off");
    EXPECT_EQ(entries[0].client, "unknown");
    EXPECT_EQ(entries[0].tool, "connect");
    EXPECT_EQ(entries[0].transport, Transport::Headless);
    // The bound also checks the unit, since a time in seconds would be about a thousand times too
    // small to pass.
    EXPECT_GT(entries[0].ts_ms, 1'600'000'000'000u) << "stamped with the current time";
}

TEST(AgentLog, ClearRemovesBothFilesAndAMissingFileIsFine)
{
    DataFolder data;
    // Nothing has been recorded yet, so neither file exists, and that counts as success.
    EXPECT_TRUE(agent_log::clear().has_value());
    write_entries(data.file("agent-log.jsonl"), 1, 2);
    write_entries(data.file("agent-log.1.jsonl"), 3, 4);
    EXPECT_TRUE(agent_log::clear().has_value());
    EXPECT_FALSE(fs::exists(data.file("agent-log.jsonl")));
    EXPECT_FALSE(fs::exists(data.file("agent-log.1.jsonl")));
    EXPECT_TRUE(agent_log::tail(10).empty());

    // A folder in the previous log's place cannot be deleted as a file.
    write_entries(data.file("agent-log.jsonl"), 1, 1);
    // The child folder matters: std::filesystem::remove deletes an empty folder like a file but
    // fails on one that has contents.
    fs::create_directories(data.file("agent-log.1.jsonl") / "inside");
    auto cleared = agent_log::clear();
    ASSERT_FALSE(cleared.has_value());
    EXPECT_TRUE(cleared.error().message().starts_with("can't clear the agent log: ")) << cleared.error().message();
}

TEST(AgentLog, WithoutADataFolderWritesNothingAndTellsTheListenerAnyway)
{
    DataFolder data;
    data.remove_base();
    listen();
    agent_log::record(entry_at(1));
    EXPECT_EQ(heard(), std::vector { entry_at(1) });
    EXPECT_TRUE(agent_log::tail(10).empty());
    EXPECT_TRUE(agent_log::clear().has_value());
    // Neither recording nor clearing may bring the missing folder back.
    EXPECT_FALSE(fs::exists(data.app()));
}

TEST(AgentLog, AFailedAppendCostsTheEntryAndOneLineOnStandardError)
{
    DataFolder data;
    // A plain file now has the name of the app folder, so no log file can be opened beneath it.
    data.scratch().write("data/" + data.app().filename().string(), "not a folder");
    testing::internal::CaptureStderr();
    agent_log::record(entry_at(1));
    std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(diagnostics.starts_with("agent log: ")) << diagnostics;
    EXPECT_TRUE(diagnostics.ends_with("\n"));
    // The first newline is also the last character, so exactly one line was printed.
    EXPECT_EQ(diagnostics.find('\n'), diagnostics.size() - 1);
}
