// The live session views end to end: the real program, saved WebSocket,
// SSE, gRPC and MCP requests, and real peers on 127.0.0.1. Each test reads
// the status word and the log lines as a person sees them.
#include "frontend.h"

#include "../engine/peer.h"
#include "../live/grpc/grpc_peer.h"
#include "support/file_text.h"

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace quoll::test {
namespace {

// Where a test needs a server it starts one, saves requests that point at it with make_request,
// opens the workspace and gives page_run a script. The script opens a request's row, works the
// controls and waits with untilStatus or untilLine before it reads, because the views change some
// time after a click. It returns plain texts, which the C++ side compares. lineText writes a log
// line as its arrow, a space, then its tag, id and data, and the expected lines follow that form:
// • for the session's own notes, ↑ for what was sent, ↓ for what came in.
constexpr const char* LIVE_HELPERS = R"JS(
  const q = (s) => document.querySelector(s);
  const status = () => q('[data-live-status]')?.dataset.liveStatus;
  const main = () => q('[data-action=live-main]');
  const lineText = (el) => el.querySelector('.arrow').textContent + ' '
    + [...el.querySelectorAll('.tag, .id, .data')].map((p) => p.textContent).join(' ');
  const lines = (name) => [...document.querySelectorAll(`[data-live-log="${name}"] .line[data-dir]`)].map(lineText);
  const logCount = (name) => Number(q(`[data-live-log="${name}"]`)?.dataset.lines ?? -1);
  const emptyText = (name) => q(`[data-live-log="${name}"] .empty`)?.textContent ?? null;
  // A loaded machine may take many seconds to start a node peer or a server.
  const PATIENCE_MS = 90000;
  const untilLine = (name, text) => t.until(() => lines(name).includes(text) && lines(name), PATIENCE_MS).catch((error) => {
    throw new Error(`no line ${JSON.stringify(text)} in ${JSON.stringify(lines(name))} (status ${status()})`);
  });
  const untilStatus = (word) => t.until(() => status() === word, PATIENCE_MS);
  const openRow = async (path) => {
    (await t.row(path)).click();
    return t.until(() => q(`[data-view=tab][data-path="${CSS.escape(path)}"] [data-live-view]`));
  };
  const field = (name) => q(`[data-field="${name}"]`);
  const choose = async (name, value) => {
    const box = field(name);
    box.value = value;
    box.dispatchEvent(new Event('change', { bubbles: true }));
    await t.frame();
  };
  const setCode = async (name, text) => {
    const content = q(`[data-field="${name}"] .cm-content`);
    content.focus();
    document.execCommand('selectAll');
    document.execCommand('insertText', false, text);
    await t.frame();
  };
  const code = (name) => q(`[data-field="${name}"] .cm-content`)?.textContent;
  // Invokes the chosen method and waits for the call's last line (the log
  // starts afresh with each call).
  const invokeUntil = async (last) => {
    q('[data-action=grpc-invoke]').click();
    await t.frame();
    return untilLine('grpc', last);
  };
)JS";

// The npm `ws` echo server of the live-session tests, logging each close
// frame it receives.
struct WsPeer {
    // Members are built in this order and destroyed in reverse: the log is created inside the
    // folder, and the peer goes before the folder that holds its log.
    TempFolder folder { "quoll-ws-view" };
    fs::path log = folder.write("server.log", "");
    // Optional because the peer can be built only after a port has been picked, which happens in
    // the constructor's body.
    std::optional<Peer> peer;

    WsPeer()
    {
        int port = free_port();
        // The port is given twice: as an argument, so that the server listens there, and to Peer,
        // which builds its URLs from it.
        peer.emplace(std::vector<std::string> { "/usr/bin/node", QUOLL_SOURCE_DIR "/tests/live/peers/ws_server.cjs",
                         QUOLL_SOURCE_DIR "/tests/peers/node_modules/ws", std::to_string(port), log.string() },
            port);
    }
    std::string url() const { return peer->url("ws", "127.0.0.1", "/"); }
};

// Adds to FrontEnd the scripts with live helpers and a way to save a request of any protocol. The
// tests share no server: each brings the peer it needs.
class LiveViews : public FrontEnd {
protected:
    // Each call is a script of its own with the helpers defined anew. What a first call did to the
    // page, such as an open tab or a live session, is still there for a second, but its variables
    // are gone.
    static nlohmann::json page_run(const std::string& script, nlohmann::json arguments = nlohmann::json::array())
    {
        return run(std::string(LIVE_HELPERS) + script, std::move(arguments));
    }

    // A saved request of `protocol` at the top level of `root`, with `fields`
    // over what the store made.
    static std::string make_request(const std::string& root, const std::string& name, const std::string& protocol,
        nlohmann::json fields)
    {
        // The store makes the request and picks the file name, so the path has to be taken from
        // its answer.
        auto path = invoke("create_request", { { "dir", root }, { "name", name }, { "protocol", protocol } }).get<std::string>();
        auto request = invoke("load_request", { { "path", path } });
        // update replaces whole top-level keys and does not merge inside them. Fields of {"grpc":
        // {"target": ...}} therefore put that object in place of the stored "grpc" one, while keys
        // that are not named keep the store's values.
        request.update(fields);
        invoke("save_request", { { "path", path }, { "request", request } });
        return path;
    }

    static std::string everything_server()
    {
        return QUOLL_SOURCE_DIR "/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    }
};

// One session is ended by the server and a second by leaving its tab; the peer's own log shows
// afterwards that both closes reached it.
TEST_F(LiveViews, WebSocketSendsTextAndBinaryFollowsTheServerAndClosesWhenTheTabIsLeft)
{
    WsPeer peer;
    std::string root = make_workspace("Sockets", { "Plain" });
    std::string socket = make_request(root, "Echo", "ws", { { "url", peer.url() } });
    // The file name is the one the store gives a request called "Plain", which serves here as the
    // other tab to switch to.
    std::string plain = root + "/plain.request.yaml";
    open_workspace(root);

    // The script takes a different route for each step: Ctrl+Enter connects, plain Enter sends the
    // first message, and the Send button the rest. Each send waits for its effect before the next,
    // which keeps the order of the log lines fixed.
    auto seen = page_run(R"(
        const [socket] = args;
        await openRow(socket);
        const before = { status: status(), empty: emptyText('ws'), button: main().textContent,
                         placeholder: field('url').placeholder, send: q('[data-action=ws-send]').disabled,
                         tab: q('[role=tab][aria-selected=true] .badge').textContent };
        t.key('Enter', { ctrlKey: true });
        await untilStatus('open');
        const button = main().textContent;
        const box = field('ws-message');
        t.type(box, 'hello <b>there</b>');
        box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
        await untilLine('ws', '↓ hello <b>there</b>');
        t.type(box, 'binary 00ff10');
        await t.frame();
        q('[data-action=ws-send]').click();
        await untilLine('ws', '↓ [binary base64] AP8Q');
        const markup = !!q('[data-live-log=ws] b');
        t.type(box, 'close');
        await t.frame();
        q('[data-action=ws-send]').click();
        await untilStatus('closed');
        await untilLine('ws', '• Closed');
        return { before, button, markup, cleared: box.value, lines: lines('ws'), after: main().textContent };)",
        { socket });
    EXPECT_EQ(seen["before"]["status"], "idle");
    EXPECT_EQ(seen["before"]["empty"], "Connect to start a session.");
    EXPECT_EQ(seen["before"]["button"], "Connect");
    EXPECT_EQ(seen["before"]["placeholder"], "wss://api.example.com/socket — use {{baseUrl}} for variables");
    // Sending is disabled while there is no session.
    EXPECT_EQ(seen["before"]["send"], true);
    // The tab names the protocol as the tree does, not a method.
    EXPECT_EQ(seen["before"]["tab"], "WS");
    EXPECT_EQ(seen["button"], "Disconnect");
    // The message held a <b> tag; finding no such element in the log means that it was shown as
    // text.
    EXPECT_EQ(seen["markup"], false);
    // The box was last filled with "close", so an empty value shows that a sent message is cleared
    // from it.
    EXPECT_EQ(seen["cleared"], "");
    EXPECT_EQ(seen["after"], "Connect");
    // The "binary" message makes the server answer with the bytes 00 ff 10. Their 24 bits split
    // into 0, 15, 60 and 16, which base64 writes as AP8Q. The "close" message has no reply line:
    // the server closes the connection instead.
    EXPECT_EQ(seen["lines"], nlohmann::json({ "• Connected", "↑ hello <b>there</b>", "↓ hello <b>there</b>",
                                 "↑ binary 00ff10", "↓ [binary base64] AP8Q", "↑ close", "• Closed" }));

    // Connected again, the session ends when another tab becomes active, and
    // the tab comes back idle with an empty log. An event for a connection
    // the view does not hold changes nothing.
    auto back = page_run(R"(
        const [socket, plain] = args;
        main().click();
        await untilStatus('open');
        await t.until(() => lines('ws').at(-1) === '• Connected');
        const before = lines('ws');
        await window.__QUOLL__.invoke('plugin:event|emit', { event: 'ws:event', payload: { id: 'not-this-view', kind: 'message', data: 'stray' } });
        await window.__QUOLL__.invoke('plugin:event|emit', { event: 'ws:event', payload: { id: 'not-this-view', kind: 'close' } });
        await t.frame(); await t.frame();
        const open = { status: status(), unchanged: JSON.stringify(lines('ws')) === JSON.stringify(before), last: before.pop() };
        (await t.row(plain)).click();
        await t.until(() => q(`[data-view=tab][data-path="${CSS.escape(plain)}"]`));
        await openRow(socket);
        return { open, status: status(), empty: emptyText('ws'), count: logCount('ws') };)",
        { socket, plain });
    EXPECT_EQ(back["open"]["status"], "open");
    // The log was copied before the two foreign events and compared two frames after them, so a
    // line added by mistake would have had time to appear.
    EXPECT_EQ(back["open"]["unchanged"], true);
    EXPECT_EQ(back["open"]["last"], "• Connected");
    EXPECT_EQ(back["status"], "idle");
    EXPECT_EQ(back["empty"], "Connect to start a session.");
    EXPECT_EQ(back["count"], 0);
    // The server heard both closes: the first answering its own "close"
    // (4001), the second the client's, sent when the tab was left.
    std::string closes;
    // The log is written by another process, so the second close may arrive a little later.
    // Reading stops at two complete lines; if they do not come, the last text read goes into the
    // failure message.
    for (int attempt = 0; attempt < PEER_START_ATTEMPTS; ++attempt) {
        closes = read_file_text(peer.log);
        if (std::count(closes.begin(), closes.end(), '\n') >= 2)
            break;
        std::this_thread::sleep_for(PEER_START_PAUSE);
    }
    // The client's close may carry the normal code 1000 or no code at all, which the receiving
    // side reports as 1005. Both are accepted, but the order of the two closes is fixed.
    EXPECT_TRUE(closes == "close 4001\nclose 1000\n" || closes == "close 4001\nclose 1005\n") << closes;
}

TEST_F(LiveViews, WebSocketFailuresAreLoggedWithTheirReason)
{
    // A port that was just found free and that the test starts nothing on, so a connection to it
    // is refused.
    int closed_port = free_port();
    std::string root = make_workspace("Failing", {});
    std::string blank = make_request(root, "Blank", "ws", { { "url", "" } });
    std::string refused = make_request(root, "Refused", "ws", { { "url", "ws://127.0.0.1:" + std::to_string(closed_port) + "/" } });
    open_workspace(root);
    // The blank URL is tried with the main button and the refused one with Enter in the URL field.
    // The text of the first failure needs no check below, as untilLine throws when the line does
    // not come.
    auto seen = page_run(R"(
        const [blank, refused] = args;
        await openRow(blank);
        main().click();
        await untilLine('ws', '• No URL set');
        const first = { status: status(), lines: lines('ws') };
        await openRow(refused);
        field('url').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
        await untilStatus('error');
        await t.until(() => lines('ws').length > 0);
        return { first, lines: lines('ws') };)",
        { blank, refused });
    EXPECT_EQ(seen["first"]["status"], "error");
    // One line alone: a failed attempt must not log "Connected" first or "Closed" afterwards.
    ASSERT_EQ(seen["lines"].size(), 1u) << seen;
    // The reason after the prefix comes from the connection attempt and is left open.
    EXPECT_EQ(seen["lines"][0].get<std::string>().rfind("• Connect failed: ", 0), 0u) << seen["lines"];
}

// A burst far longer than the log: whichever side drops the early lines
// (the window while the page lags, or the log itself), the log keeps the
// latest lines in order and counts every other line exactly once.
TEST_F(LiveViews, AWebSocketBurstKeepsTheLatestLinesInOrderAndCountsTheRest)
{
    WsPeer peer;
    std::string root = make_workspace("Bursts", {});
    std::string socket = make_request(root, "Burst", "ws", { { "url", peer.url() } });
    open_workspace(root);
    // The busy loop holds the page's thread for three seconds while the server goes on sending.
    // The script then waits for message 29999, the last of 30,000 counted from 0, because the
    // counters are final only after it.
    auto seen = page_run(R"(
        const [socket] = args;
        await openRow(socket);
        main().click();
        await untilStatus('open');
        const box = field('ws-message');
        t.type(box, 'burst 30000 20');
        await t.frame();
        q('[data-action=ws-send]').click();
        // Once the burst comes in, the page lags as a busy one would, so
        // that more messages wait in the window than the log keeps.
        await t.until(() => lines('ws').some((line) => line.startsWith('↓ ')), PATIENCE_MS);
        for (const end = performance.now() + 3000; performance.now() < end;);
        const log = q('[data-live-log=ws]');
        const last = () => [...log.querySelectorAll('.line[data-dir] .data')].pop()?.textContent ?? '';
        await t.until(() => last().startsWith('29999:'), PATIENCE_MS);
        await t.frame();
        const shown = [...log.querySelectorAll('.line[data-dir=in] .data')].map((d) => Number(/^(\d+):/.exec(d.textContent)[1]));
        return { kept: Number(log.dataset.lines), dropped: Number(log.dataset.dropped), shown,
                 note: q('[data-dropped-note] .text')?.textContent };)",
        { socket });
    // "Connected", the sent line and 30,000 messages.
    EXPECT_EQ(seen["kept"], 10000);
    // The log got 30,002 lines in all and keeps 10,000, which leaves 20,002 dropped. A line lost
    // without being counted, or counted on both sides, would change this sum.
    EXPECT_EQ(seen["dropped"], 30002 - 10000);
    EXPECT_EQ(seen["note"], "20,002 earlier lines were dropped: the log keeps the latest 10,000 lines.");
    // These are the numbers of the incoming lines present in the page. They need not be all
    // 10,000, so the checks ask for a run without gaps that ends at the last message.
    auto shown = seen["shown"].get<std::vector<int>>();
    // Must hold before back() is called, which is undefined for an empty vector.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 29999);
    // Each number has to be one more than its neighbour, so a gap, a repeat or a swap fails at the
    // index named in the message.
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], shown[i - 1] + 1) << "at " << i;
}

// The stream is ended by the server, so the view has to reach "closed" without anyone pressing
// Disconnect.
TEST_F(LiveViews, SseShowsEachEventsTypeAndIdAndFollowsTheServersEnd)
{
    int port = free_port();
    Peer peer({ "/usr/bin/node", QUOLL_SOURCE_DIR "/tests/live/peers/sse_server.cjs", std::to_string(port) }, port);
    std::string root = make_workspace("Streams", {});
    std::string stream = make_request(root, "Tagged", "sse", { { "url", peer.url("http", "127.0.0.1", "/tagged") } });
    open_workspace(root);
    // The script waits for the end and reads the log once, as a short stream may be over before a
    // state in between could be seen.
    auto seen = page_run(R"(
        await openRow(args[0]);
        const before = { empty: emptyText('sse'), placeholder: field('url').placeholder };
        main().click();
        await untilStatus('closed');
        await untilLine('sse', '• Closed');
        const tags = [...document.querySelectorAll('[data-live-log=sse] [data-event]')].map((e) => e.textContent);
        return { before, lines: lines('sse'), tags, markup: !!q('[data-live-log=sse] b') };)",
        { stream });
    EXPECT_EQ(seen["before"]["empty"], "Connect to start streaming events.");
    EXPECT_EQ(seen["before"]["placeholder"], "https://api.example.com/events — use {{baseUrl}} for variables");
    // Three events with different parts: the first has a type and an id, the second an id alone,
    // the third a type and two data lines joined by a line break. A part that an event lacks
    // leaves nothing in its line.
    EXPECT_EQ(seen["lines"], nlohmann::json({ "• Connected", "↓ [greeting] id: 1 hello", "↓ id: 2 <b>not bold</b>",
                                 "↓ [note] first\nsecond", "• Closed" }));
    // Two tags for three events: the one sent without a type gets none.
    EXPECT_EQ(seen["tags"], nlohmann::json({ "[greeting]", "[note]" }));
    EXPECT_EQ(seen["markup"], false);
}

// Goes through a unary, a server-streaming and a client-streaming call on one connection to the
// view, then through errors and a second reflection.
TEST_F(LiveViews, GrpcByReflectionRunsEachKindOfCallAndKeepsItsChoiceAcrossReflections)
{
    GrpcServer server;
    std::string root = make_workspace("Calls", {});
    // The request names a target but no source, and the view then offers Reflect, where one with
    // proto files offers Load.
    std::string request = make_request(root, "Probe", "grpc", { { "grpc", { { "target", server.target() } } } });
    open_workspace(root);

    // The order matters: a service is chosen before its method, and the message is typed after
    // both, because choosing a method puts its template into the editor. For RecordRoute the call
    // is opened first and the messages follow, one by the Send button and one by Ctrl+Enter with
    // the same text.
    auto seen = page_run(R"(
        await openRow(args[0]);
        const before = { status: status(), button: main().textContent, empty: emptyText('grpc'), message: code('grpc-message') };
        main().click();
        await untilStatus('ready');
        await choose('grpc-service', 'routeguide.RouteGuide');
        await choose('grpc-method', 'GetFeature');
        const template = code('grpc-message');
        const kind = q('[data-method-kind]').textContent;
        await setCode('grpc-message', '{"latitude": 5, "longitude": 7}');
        t.key('Enter', { ctrlKey: true });
        await t.frame();
        await untilLine('grpc', '• Completed (status 0)');
        const unary = lines('grpc');
        await choose('grpc-method', 'ListFeatures');
        await setCode('grpc-message', '{"lo": {"latitude": 1}, "hi": {"latitude": 4}}');
        await invokeUntil('• Completed (status 0)');
        const streamed = lines('grpc');
        await choose('grpc-method', 'RecordRoute');
        const clientKind = q('[data-method-kind]').textContent;
        await invokeUntil('• Stream open — Send messages, then End.');
        await setCode('grpc-message', '{"latitude": 1}');
        q('[data-action=grpc-send]').click();
        await untilLine('grpc', '↑ {"latitude": 1}');
        t.key('Enter', { ctrlKey: true });
        await t.until(() => lines('grpc').filter((l) => l.startsWith('↑')).length === 2);
        q('[data-action=grpc-end]').click();
        await untilLine('grpc', '• Completed (status 0)');
        const client = lines('grpc');
        return { before, template, kind, unary, streamed, clientKind, client };)",
        { request });
    EXPECT_EQ(seen["before"]["status"], "idle");
    EXPECT_EQ(seen["before"]["button"], "Reflect");
    EXPECT_EQ(seen["before"]["empty"], "Reflect the server to list services.");
    // The saved request has no message yet: the editor shows its placeholder.
    EXPECT_EQ(seen["before"]["message"], "{ }");
    EXPECT_NE(seen["template"].get<std::string>().find("latitude"), std::string::npos) << seen["template"];
    EXPECT_EQ(seen["kind"], "unary → unary");
    // A unary call logs its reply and the closing line, but no line for the request.
    ASSERT_EQ(seen["unary"].size(), 2u) << seen["unary"];
    // The reply names the point that was asked for: latitude 5 and longitude 7 give "feature 5,7",
    // so the typed message and not the template was sent.
    EXPECT_NE(seen["unary"][0].get<std::string>().find("feature 5,7"), std::string::npos) << seen["unary"];
    EXPECT_EQ(seen["unary"][1], "• Completed (status 0)");
    ASSERT_EQ(seen["streamed"].size(), 4u) << seen["streamed"];
    EXPECT_NE(seen["streamed"][2].get<std::string>().find("f2"), std::string::npos);
    EXPECT_EQ(seen["clientKind"], "stream → unary");
    auto client = seen["client"];
    // At least six lines: the stream notice, two messages sent, the half-close, the reply and
    // "Completed". The check also keeps the subtractions below from wrapping round, as size() is
    // unsigned.
    ASSERT_GE(client.size(), 6u) << client;
    // Counted from the end, where the order is fixed: half-close, then the server's summary, then
    // "Completed".
    EXPECT_EQ(client[client.size() - 3], "• Half-closed request stream.");
    // The point was sent twice, so a count of 2 shows that both sends reached the server before
    // the stream was ended.
    EXPECT_NE(client[client.size() - 2].get<std::string>().find("\"pointCount\": 2"), std::string::npos) << client;

    // Errors, with the server's code and without one; reflecting again keeps
    // the chosen service and method and the message typed for them.
    auto errors = page_run(R"(
        await choose('grpc-service', 'quoll.probe.Probe');
        await choose('grpc-method', 'Echo');
        await setCode('grpc-message', '{"text": "missing", "status": 5}');
        await invokeUntil('• Error [5]: missing');
        const coded = lines('grpc');
        main().click();
        await untilStatus('idle');
        const idle = { empty: emptyText('grpc'), button: main().textContent };
        main().click();
        await untilStatus('ready');
        const kept = { service: field('grpc-service').value, method: field('grpc-method').value, message: code('grpc-message') };
        q('.tls summary').click();
        const ca = field('caCertPath');
        t.type(ca, '/nonexistent/ca.pem');
        await t.frame();
        q('[data-action=grpc-invoke]').click();
        await t.frame();
        await t.until(() => lines('grpc').length > 0 && status() === 'error');
        return { coded, idle, kept, uncoded: lines('grpc') };)");
    // The probe was told to fail with status 5 and the text "missing", and both appear in the
    // line. It stands alone because each call starts a fresh log.
    EXPECT_EQ(errors["coded"], nlohmann::json({ "• Error [5]: missing" }));
    EXPECT_EQ(errors["idle"]["empty"], "Reflect the server to list services.");
    EXPECT_EQ(errors["idle"]["button"], "Reflect");
    // The first press of the main button went back to idle and the second reflected again; the
    // choice made before that has to be selected once more.
    EXPECT_EQ(errors["kept"]["service"], "quoll.probe.Probe");
    EXPECT_EQ(errors["kept"]["method"], "Echo");
    EXPECT_EQ(errors["kept"]["message"], "{\"text\": \"missing\", \"status\": 5}");
    ASSERT_EQ(errors["uncoded"].size(), 1u) << errors["uncoded"];
    EXPECT_EQ(errors["uncoded"][0].get<std::string>().rfind("• Error: ", 0), 0u) << errors["uncoded"];
    // The CA file does not exist, so the call fails without a status from the server, and no code
    // in brackets may be shown.
    EXPECT_EQ(errors["uncoded"][0].get<std::string>().find("["), std::string::npos) << errors["uncoded"];
}

TEST_F(LiveViews, GrpcFromProtoFilesLoadsTheSameServiceAndCalls)
{
    // The server offers no reflection, so the services in the list can have come from the proto
    // file alone.
    GrpcServer server(GrpcServer::Reflection::None);
    std::string root = make_workspace("Protos", {});
    std::string proto = GRPC_PROTOS + "/probe/probe.proto";
    // Here the source is set to "proto", with the list of files to read; the target is still
    // needed for the call itself.
    std::string request = make_request(root, "Local", "grpc",
        { { "grpc", { { "target", server.target() }, { "source", "proto" }, { "protoFiles", { proto } } } } });
    open_workspace(root);
    auto seen = page_run(R"(
        await openRow(args[0]);
        const before = { button: main().textContent, empty: emptyText('grpc'), files: [...document.querySelectorAll('[data-proto-files] .path')].map((p) => p.textContent) };
        main().click();
        await untilStatus('ready');
        const services = [...field('grpc-service').options].map((o) => o.value);
        await choose('grpc-method', 'Echo');
        await setCode('grpc-message', '{"text": "from a file"}');
        await invokeUntil('• Completed (status 0)');
        return { before, services, empty: emptyText('grpc'), lines: lines('grpc') };)",
        { request });
    EXPECT_EQ(seen["before"]["button"], "Load");
    EXPECT_EQ(seen["before"]["empty"], "Load a .proto to list services.");
    EXPECT_EQ(seen["before"]["files"], nlohmann::json({ proto }));
    // The script chooses a method but no service, so it also depends on this first service being
    // selected after loading.
    EXPECT_EQ(seen["services"][0], "quoll.probe.Probe") << seen["services"];
    ASSERT_EQ(seen["lines"].size(), 2u) << seen["lines"];
    EXPECT_NE(seen["lines"][0].get<std::string>().find("from a file"), std::string::npos) << seen["lines"];
    EXPECT_EQ(seen["lines"][1], "• Completed (status 0)");
}

// The program itself starts this server from the saved command, so no peer is set up here. The
// script has to accept the question before the session can connect.
TEST_F(LiveViews, McpOverStdioAsksBeforeItsCommandRunsThenCallsToolsWithProgress)
{
    std::string root = make_workspace("Tools", {});
    std::string request = make_request(root, "Everything", "mcp",
        { { "mcp", { { "transport", "stdio" }, { "command", "/usr/bin/node" }, { "args", { everything_server(), "stdio" } } } } });
    open_workspace(root);
    // The log of an MCP session goes on from call to call. The script therefore counts "Completed"
    // lines to see the second call end, and slices off the first call's lines to look at the
    // second alone.
    auto seen = page_run(R"(
        await openRow(args[0]);
        const before = { invite: q('[data-mcp-invite]').textContent, args: field('mcp-args').value, command: field('url').value,
                         empty: emptyText('mcp') };
        main().click();
        const dialog = await t.until(() => q('.dialog'));
        const question = { title: dialog.querySelector('h2').textContent, bold: dialog.querySelector('strong')?.textContent,
                           button: [...dialog.querySelectorAll('button')].pop().textContent };
        [...dialog.querySelectorAll('button')].pop().click();
        await untilStatus('connected');
        const connected = lines('mcp')[0];
        const tools = [...field('mcp-tool').options].map((o) => o.value);
        await choose('mcp-tool', 'echo');
        const template = code('mcp-arguments');
        await setCode('mcp-arguments', '{"message": "<i>hi</i>"}');
        t.key('Enter', { ctrlKey: true });
        await untilLine('mcp', '• Completed');
        const echo = lines('mcp');
        await choose('mcp-tool', 'trigger-long-running-operation');
        await setCode('mcp-arguments', '{"duration": 0.2, "steps": 2}');
        q('[data-action=mcp-call]').click();
        await t.until(() => lines('mcp').filter((l) => l === '• Completed').length === 2, PATIENCE_MS);
        const progress = lines('mcp').slice(echo.length);
        await choose('mcp-tool', 'get-sum');
        await setCode('mcp-arguments', '{"a": "not a number"}');
        q('[data-action=mcp-call]').click();
        // The status turns before the call's last lines are painted.
        await t.until(() => status() === 'error' && lines('mcp').at(-1)?.startsWith('• Error'), PATIENCE_MS);
        const failed = lines('mcp').slice(-2);
        const lists = { resources: q('[data-mcp-resources] summary').textContent, prompts: q('[data-mcp-prompts] summary').textContent };
        return { before, question, connected, tools, template, echo, progress, failed, lists,
                 server: q('[data-mcp-server]').textContent, markup: !!q('[data-live-log=mcp] i') };)",
        { request });
    EXPECT_EQ(seen["before"]["invite"], "Connect to spawn the MCP server and list its tools.");
    EXPECT_EQ(seen["before"]["command"], "/usr/bin/node");
    EXPECT_EQ(seen["before"]["args"], everything_server() + " stdio");
    EXPECT_EQ(seen["before"]["empty"], "Pick a tool and Call.");
    EXPECT_EQ(seen["question"]["title"], "Run this MCP command?");
    // The question shows the command and its arguments in full, joined by spaces, so that the user
    // sees exactly what would run.
    EXPECT_EQ(seen["question"]["bold"], "/usr/bin/node " + everything_server() + " stdio");
    EXPECT_EQ(seen["question"]["button"], "Enable & run");
    EXPECT_EQ(seen["connected"].get<std::string>().rfind("• Connected to ", 0), 0u) << seen["connected"];
    // The server's name and its number of tools belong to the installed package, so just the frame
    // of the sentence is checked.
    EXPECT_NE(seen["connected"].get<std::string>().find(" tools."), std::string::npos) << seen["connected"];
    EXPECT_NE(std::find(seen["tools"].begin(), seen["tools"].end(), "echo"), seen["tools"].end());
    // The editor keeps each line in its own element and textContent joins them without line
    // breaks, so a template of three lines reads as one, with the two spaces of its indentation
    // left in.
    EXPECT_EQ(seen["template"], "{  \"message\": \"\"}");
    // The first line is compared with itself as read on connecting, which shows that it is still
    // at the top after the call.
    EXPECT_EQ(seen["echo"], nlohmann::json({ seen["connected"], "↑ echo {\"message\": \"<i>hi</i>\"}", "↓ Echo: <i>hi</i>", "• Completed" }));
    // Two steps give two progress lines, 1/2 and 2/2, and they have to come before the tool's own
    // result.
    EXPECT_EQ(seen["progress"], nlohmann::json({ "↑ trigger-long-running-operation {\"duration\": 0.2, \"steps\": 2}",
                                    "↓ progress 1/2", "↓ progress 2/2",
                                    "↓ Long running operation completed. Duration: 0.2 seconds, Steps: 2.", "• Completed" }));
    ASSERT_EQ(seen["failed"].size(), 2u) << seen["failed"];
    // A text where get-sum expects a number is turned down with -32602, the JSON-RPC code for
    // invalid parameters. It arrives as a tool result marked as an error, so it is logged as an
    // incoming line, and the note after it ends the call.
    EXPECT_EQ(seen["failed"][0].get<std::string>().rfind("↓ ⚠ tool error\nMCP error -32602: ", 0), 0u) << seen["failed"];
    EXPECT_EQ(seen["failed"][1], "• Error: tool returned an error result");
    EXPECT_NE(seen["lists"]["resources"].get<std::string>().rfind("Resources (", 0), std::string::npos);
    EXPECT_NE(seen["lists"]["prompts"].get<std::string>().rfind("Prompts (", 0), std::string::npos);
    EXPECT_FALSE(seen["server"].get<std::string>().empty());
    EXPECT_EQ(seen["markup"], false);
}

TEST_F(LiveViews, DecliningAnUntrustedMcpCommandRunsNothing)
{
    std::string root = make_workspace("Untrusted", {});
    // The command would create this file, so its absence at the end shows that no shell was
    // started.
    fs::path marker = fs::path(root) / "spawned";
    std::string request = make_request(root, "Shell", "mcp",
        { { "mcp", { { "transport", "stdio" }, { "command", "/bin/sh" }, { "args", { "-c", "touch '" + marker.string() + "'" } } } } });
    open_workspace(root);
    // The script waits for the error status after Cancel, so the file is looked for once the view
    // has dealt with the refusal.
    auto seen = page_run(R"(
        await openRow(args[0]);
        main().click();
        const dialog = await t.until(() => q('.dialog'));
        const bold = dialog.querySelector('strong').textContent;
        [...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Cancel').click();
        await untilStatus('error');
        return { bold, error: q('[data-mcp-error] p').textContent };)",
        { request });
    // The arguments appear joined by spaces with no quotes added; the quotes seen here are part of
    // the third argument.
    EXPECT_EQ(seen["bold"], "/bin/sh -c touch '" + marker.string() + "'");
    EXPECT_EQ(seen["error"], "MCP command not enabled");
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(LiveViews, McpOverStreamableHttpConnectsWithoutAskingAndCalls)
{
    // Declared before the peer and so destroyed after it, as the server is given a log path inside
    // this folder.
    TempFolder folder("quoll-mcp-view");
    int port = free_port();
    Peer peer({ "/usr/bin/node", QUOLL_SOURCE_DIR "/tests/mcp/peers/http_server.mjs", QUOLL_SOURCE_DIR "/tests/peers/node_modules",
                  std::to_string(port), (folder.path() / "http.log").string() },
        port);
    std::string root = make_workspace("Remote", {});
    // The server is named by the request's own url, and the mcp part holds just the transport:
    // there is no command to run and so nothing to ask about.
    std::string request = make_request(root, "Remote", "mcp",
        { { "url", peer.url("http", "127.0.0.1", "/everything") }, { "mcp", { { "transport", "http" } } } });
    open_workspace(root);
    // The script answers no dialog, so reaching "connected" already means that the connection did
    // not wait for one. It then calls a tool and disconnects, to see the view return to its first
    // state.
    auto seen = page_run(R"(
        await openRow(args[0]);
        const tabs = [...document.querySelectorAll('[data-editor-tab]')].map((b) => b.dataset.editorTab);
        const invite = q('[data-mcp-invite]').textContent;
        q('[data-editor-tab=transport]').click();
        await t.frame();
        const note = q('[data-mcp-transport] .note').textContent;
        main().click();
        await untilStatus('connected');
        const asked = !!q('.dialog');
        await choose('mcp-tool', 'echo');
        await setCode('mcp-arguments', '{"message": "over http"}');
        q('[data-action=mcp-call]').click();
        await untilLine('mcp', '• Completed');
        const done = lines('mcp');
        main().click();
        await untilStatus('idle');
        return { tabs, invite, note, asked, done, after: { empty: emptyText('mcp'), invite: q('[data-mcp-invite]')?.textContent } };)",
        { request });
    EXPECT_EQ(seen["tabs"], nlohmann::json({ "transport", "headers", "cert" }));
    EXPECT_EQ(seen["invite"], "Connect to the MCP endpoint to list its tools.");
    EXPECT_EQ(seen["note"], "Streamable HTTP connects to the URL above; the request's Headers and Cert (TLS/mTLS) apply to the connection.");
    EXPECT_EQ(seen["asked"], false);
    auto done = seen["done"];
    // "Connected", the call, the reply and "Completed". The first is not compared, since its text
    // depends on the server.
    ASSERT_EQ(done.size(), 4u) << done;
    EXPECT_EQ(done[1], "↑ echo {\"message\": \"over http\"}");
    EXPECT_EQ(done[2], "↓ Echo: over http");
    // After disconnecting, the log is empty again and shows the same hint as before a session.
    EXPECT_EQ(seen["after"]["empty"], "Pick a tool and Call.");
    EXPECT_EQ(seen["after"]["invite"], "Connect to the MCP endpoint to list its tools.");
}

}
}
