// Importing files and cURL commands through the real window: the dialogs
// driven as a user drives them, real files, and what the requests that an
// import saved send to a loopback httpbin, compared with the real curl.

#include "frontend.h"

#include "../engine/peer.h"
#include "../vars/keyring_peer.h"
#include "support/file_text.h"
#include "support/process.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace quoll::test {
namespace {

// A script handed to import_run gets these helpers in front of it, clicks through a dialog in the
// page and returns one JSON object of texts, which the C++ side then checks. importFiles leaves
// the dialog open with its paths entered; the script has to press Next and Import itself before
// results can find anything. The file tests go on to look at the folders on disk. The cURL test
// instead sends each saved request through the bridge, runs the same command line with curl, and
// compares the two echoes once echo_facts has cut them down to comparable parts.
constexpr const char* IMPORT_HELPERS = R"JS(
  const q = (s) => document.querySelector(s);
  const modal = (name) => q(`[data-modal="${name}"]`);
  const importFiles = async (paths) => {
    const box = await t.until(() => modal('import'));
    const field = box.querySelector('[data-field=import-path]');
    for (const [i, path] of paths.entries()) {
      t.type(field, i % 2 ? `  ${path}  ` : path);
      await t.frame();
      // Enter adds the path, and so does the Add button.
      if (i % 2) t.button('Add', box).click();
      else field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      await t.frame();
    }
    return box;
  };
  const stepMarks = (box) => [...box.querySelectorAll('[data-step]')].map((s) => s.textContent.trim());
  const results = async (box) => {
    await t.until(() => box.querySelector('[data-import-results]'), 60000);
    return [...box.querySelectorAll('[data-result]')].map((r) => ({
      kind: r.dataset.result, head: r.querySelector('.head').textContent.trim(), detail: r.querySelector('.detail').textContent.trim(),
      warnings: r.querySelector('summary')?.textContent ?? null }));
  };
  const treeNames = () => [...document.querySelectorAll('[role=treeitem] .name')].map((n) => n.textContent);
)JS";

// The counts in the result line come from here: List orders, Add order and Health make 3 requests,
// and Orders makes 1 folder, since the collection itself is not counted. The file tests import
// these requests without sending them, so nothing has to listen on port 9.
constexpr const char* POSTMAN_COLLECTION = R"({
  "info": { "name": "Shop", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json" },
  "item": [
    { "name": "Orders", "item": [
      { "name": "List orders", "request": { "method": "GET", "url": "http://127.0.0.1:9/orders" } },
      { "name": "Add order", "request": { "method": "POST", "url": "http://127.0.0.1:9/orders",
        "body": { "mode": "raw", "raw": "{\"id\": 1}" } } } ] },
    { "name": "Health", "request": { "method": "GET", "url": "http://127.0.0.1:9/health" } }
  ]
})";

// One path with two operations, get and post, is what the result line reports as 2 requests. It is
// YAML where the collection is JSON, so one import run goes through both formats.
constexpr const char* OPENAPI_DOCUMENT = R"(openapi: 3.0.0
info: { title: Pets, version: '1' }
servers: [{ url: 'http://127.0.0.1:9/api' }]
paths:
  /pets:
    get: { summary: List pets, responses: { '200': { description: ok } } }
    post: { summary: Add pet, responses: { '201': { description: created } } }
)";

// The two values are the "2 variables" of the result line, and the name is what the sidebar has to
// list after the import.
constexpr const char* POSTMAN_ENVIRONMENT = R"({
  "name": "Staging",
  "values": [ { "key": "base", "value": "http://127.0.0.1:9", "enabled": true },
              { "key": "token", "value": "abc", "enabled": true } ]
})";

// Shared ground of the import tests: a suite that has a keyring, scripts that start with the
// import helpers, and a fixed set of export files whose order the tests rely on.
class Importing : public FrontEnd {
protected:
    // A password from a command line goes to the vault, behind a keyring.
    static void SetUpTestSuite()
    {
        FrontEnd::SetUpTestSuite();
        // A failed ASSERT returns from this function at once, so the options below are then left
        // without the bus address.
        ASSERT_TRUE(KeyringPeer::shared().ready()) << "no private gnome-keyring could be started";
        // The assignment replaces the whole list, so another variable for the program belongs
        // inside the same braces, not in a second assignment.
        s_options.environment = { { "DBUS_SESSION_BUS_ADDRESS", KeyringPeer::shared().address() } };
    }

    // Helpers and script become one piece of source, so a script can use q, modal or results
    // directly but cannot declare a const of the same name beside them. The names t and args are
    // not among the helpers; they come from run.
    static nlohmann::json import_run(const std::string& script, nlohmann::json arguments = nlohmann::json::array())
    {
        return run(std::string(IMPORT_HELPERS) + script, std::move(arguments));
    }

    // The three good files and one that is neither JSON nor YAML.
    static std::vector<std::string> fixtures()
    {
        auto dir = s_home->path() / "exports";
        // A folder that already exists is accepted here, so several tests can ask for the fixtures
        // in the same home.
        fs::create_directories(dir);
        write_text(dir / "shop.postman_collection.json", POSTMAN_COLLECTION);
        write_text(dir / "pets.yaml", OPENAPI_DOCUMENT);
        write_text(dir / "staging.postman_environment.json", POSTMAN_ENVIRONMENT);
        // An array that is opened and not closed is an error in JSON and in YAML alike, so neither
        // parser can take the file.
        write_text(dir / "broken.json", "[");
        // The tests index into this order: 0 is the collection, 1 the OpenAPI document, 2 the
        // broken file, 3 the environment. The broken one stands before the environment so that a
        // later success proves the run went on after the failure.
        return { (dir / "shop.postman_collection.json").string(), (dir / "pets.yaml").string(),
            (dir / "broken.json").string(), (dir / "staging.postman_environment.json").string() };
    }
};

TEST_F(Importing, FilesGoIntoTheOpenWorkspaceAndOneFailingFileStopsNothing)
{
    auto files = fixtures();
    auto root = make_workspace("Imports", {});
    open_workspace(root);
    // Six entries are typed: the four files, the first file again, and one made of spaces. Entries
    // 1, 3 and 5 are padded with spaces and added with the button, the others with Enter, so the
    // repeated path arrives by Enter and the blank one by the button.
    auto seen = import_run(R"(
        q('[aria-label="Collections menu"]').click();
        await t.menuChoose('Import…');
        const box = await importFiles([...args[0], args[0][0], '   ']);
        const listed = [...box.querySelectorAll('[data-import-files] li')].map((li) => ({ name: li.textContent.trim(), title: li.title }));
        const firstSteps = stepMarks(box);
        t.button('Next', box).click();
        await t.until(() => box.querySelector('[data-into]'));
        const summary = box.querySelector('.summary').textContent.replace(/\s+/g, ' ').trim();
        const importSteps = stepMarks(box);
        t.button('Import', box).click();
        const shown = await results(box);
        const doneSteps = stepMarks(box);
        t.button('Done', box).click();
        await t.until(() => !modal('import'));
        await t.until(() => treeNames().includes('Shop'));
        const environments = [...document.querySelectorAll('.sidebar .item .label')].map((l) => l.textContent);
        return { listed, firstSteps, importSteps, doneSteps, summary, shown, environments };)",
        { files });
    // Of the six entries four remain: the repeated path and the blank one add no row. It is an
    // ASSERT because the next lines index into the list.
    ASSERT_EQ(seen["listed"].size(), 4u) << seen["listed"].dump();
    EXPECT_EQ(seen["listed"][0]["name"], "shop.postman_collection.json");
    // The row shows the bare file name, so the full path can be read from its title alone.
    EXPECT_EQ(seen["listed"][0]["title"], files[0]);
    // textContent joins the step's mark and its label without a space, hence "1Files". A finished
    // step carries a tick in place of its number, and with a workspace open there is no
    // Destination step between the two.
    EXPECT_EQ(seen["firstSteps"], nlohmann::json({ "1Files", "2Import" }));
    EXPECT_EQ(seen["importSteps"], nlohmann::json({ "✓Files", "2Import" }));
    EXPECT_EQ(seen["doneSteps"], nlohmann::json({ "✓Files", "✓Import" }));
    EXPECT_EQ(seen["summary"],
        "Import 4 files (auto-detected) Into Imports — collections and API specs as folders, environments into its environments");
    auto shown = seen["shown"];
    ASSERT_EQ(shown.size(), 4u) << shown.dump();
    // The tick, the sentence and the kind label are separate elements, so their texts run together
    // here without spaces.
    EXPECT_EQ(shown[0]["head"], "✓Imported “Shop”collection");
    EXPECT_EQ(shown[0]["detail"], "3 requests · 1 folders · 0 variables");
    // rfind with position 0 can match at the very start or not at all, so comparing with 0 is a
    // prefix test. What follows the prefix is left open.
    EXPECT_EQ(shown[1]["head"].get<std::string>().rfind("✓Imported “Pets”openapi", 0), 0u) << shown[1];
    EXPECT_EQ(shown[1]["detail"].get<std::string>().rfind("2 requests · ", 0), 0u) << shown[1];
    // Results keep the order of the file list: the broken file is third, and the environment after
    // it still has to be imported.
    EXPECT_EQ(shown[2]["kind"], "failed");
    EXPECT_EQ(shown[2]["head"], "Failed — broken.json");
    EXPECT_EQ(shown[2]["detail"].get<std::string>().rfind("not a Postman collection: not valid JSON or YAML: ", 0), 0u) << shown[2];
    EXPECT_EQ(shown[3]["head"], "✓Imported “Staging”environment");
    EXPECT_EQ(shown[3]["detail"], "2 variables");
    EXPECT_NE(std::find(seen["environments"].begin(), seen["environments"].end(), "Staging"), seen["environments"].end());
    // The collection becomes a folder named Shop directly under the workspace root, with its own
    // folder Orders inside.
    EXPECT_TRUE(fs::exists(fs::path(root) / "Shop" / "Orders"));
}

// The same dialog opened from a folder's context menu has to take that folder as its target, both
// in its words and on disk.
TEST_F(Importing, AFolderMenuImportsIntoThatFolder)
{
    auto files = fixtures();
    auto root = make_workspace("Folders", {}, { "Team" });
    open_workspace(root);
    // Tree rows are looked up by path, so the script needs the folder's full path, while the
    // dialog is expected to show just its name.
    auto team = (fs::path(root) / "Team").string();
    auto seen = import_run(R"(
        (await t.row(args[1])).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 40, clientY: 40 }));
        await t.menuChoose('Import…');
        const box = await importFiles([args[0]]);
        t.button('Next', box).click();
        const into = (await t.until(() => box.querySelector('[data-into]'))).textContent;
        t.button('Import', box).click();
        const shown = await results(box);
        t.button('Done', box).click();
        return { into, heading: box.querySelector('.summary strong').textContent, shown };)",
        { files[0], team });
    EXPECT_EQ(seen["into"], "Into Team");
    EXPECT_EQ(seen["heading"], "Import 1 file (auto-detected)");
    EXPECT_EQ(seen["shown"][0]["kind"], "imported");
    EXPECT_TRUE(fs::exists(fs::path(team) / "Shop" / "Orders")) << "the collection lands in the folder whose menu opened the dialog";
}

// With no workspace open the dialog gains a Destination step. The script first gives it the
// damaged folder, which must be refused with the field still there, and then the fresh one in that
// same field.
TEST_F(Importing, WithoutAWorkspaceTheDestinationIsCheckedAndCreated)
{
    auto files = fixtures();
    auto fresh = s_home->path() / "fresh-api";
    fs::create_directories(fresh);
    // A file that was in the folder beforehand; it is read back at the end to show that creating a
    // workspace around it left it alone.
    write_text(fresh / "notes.txt", "mine");
    // A workspace file that cannot be read: a failure other than "not a workspace".
    auto damaged = s_home->path() / "damaged";
    fs::create_directories(damaged);
    write_text(damaged / "quoll.workspace.yaml", "name: [unclosed");
    // The remembered workspace has to go before the reload, because the script begins at the start
    // view and that is decided while the page loads.
    run("localStorage.removeItem('quoll:lastWorkspace');");
    reload();
    auto seen = import_run(R"(
        const [files, fresh, damaged] = args;
        t.button('Import…', await t.until(() => q('[data-view=start]'))).click();
        const box = await importFiles([files[1], files[3]]);
        t.button('Next', box).click();
        const hint = (await t.until(() => box.querySelector('[data-field=import-destination]')) && box.querySelector('.hint').textContent);
        const steps = stepMarks(box);
        const field = box.querySelector('[data-field=import-destination]');
        t.type(field, damaged);
        await t.frame();
        t.button('Next', box).click();
        const refused = (await t.until(() => box.querySelector('.error'))).textContent;
        const stayed = !!box.querySelector('[data-field=import-destination]');
        t.type(field, fresh);
        await t.frame();
        t.button('Next', box).click();
        const into = (await t.until(() => box.querySelector('[data-into]'))).textContent;
        t.button('Import', box).click();
        const shown = await results(box);
        t.button('Done', box).click();
        await t.until(() => q('.ws-name .label')?.textContent === 'fresh-api');
        await t.until(() => treeNames().length > 0);
        return { hint, steps, refused, stayed, into, shown: shown.map((r) => r.kind) };)",
        { files, fresh.string(), damaged.string() });
    EXPECT_EQ(seen["hint"], "Choose the folder to import into. If it isn't a Quoll workspace yet, one is created there — existing files won't be touched.");
    // Files is ticked, and the import moves from second to third place because the destination is
    // asked for in between.
    EXPECT_EQ(seen["steps"], nlohmann::json({ "✓Files", "2Destination", "3Import" }));
    EXPECT_FALSE(seen["refused"].get<std::string>().empty());
    // The field staying after the refusal is what lets the script type another folder without
    // starting over.
    EXPECT_EQ(seen["stayed"], true);
    // The folder exists and holds notes.txt, but it has no workspace file yet, so it counts as
    // new.
    EXPECT_EQ(seen["into"], "Into fresh-api (new workspace)");
    EXPECT_EQ(seen["shown"], nlohmann::json({ "imported", "imported" }));
    EXPECT_EQ(read_file_text(fresh / "notes.txt"), "mine");
    EXPECT_TRUE(fs::exists(fresh / "quoll.workspace.yaml"));
}

// The parts of httpbin's echo that a command line decides.
nlohmann::json echo_facts(const nlohmann::json& echo)
{
    // Starting from an object matters when none of the names is found: the caller erases keys from
    // the result, and erase on a null value throws.
    nlohmann::json headers = nlohmann::json::object();
    // Headers outside this list are left out of the comparison, as some are each client's own
    // affair. The contains check is needed because reading a missing key of a const object is not
    // allowed.
    for (const char* name : { "Content-Type", "Authorization", "Cookie", "User-Agent", "Referer", "X-Trace", "Accept" })
        if (echo["headers"].contains(name))
            headers[name] = echo["headers"][name];
    // Multipart boundaries differ from client to client: the parsed fields are what counts.
    if (headers.contains("Content-Type") && headers["Content-Type"].get<std::string>().rfind("multipart/form-data", 0) == 0)
        headers["Content-Type"] = "multipart/form-data";
    // The query is compared decoded: "%20" and "+" are the same space.
    std::string url = echo["url"].get<std::string>();
    // Without a "?" find gives npos and substr keeps the whole URL. The other keys are read
    // unchecked, so this suits the /anything echo, which has them all.
    return { { "method", echo["method"] }, { "path", url.substr(0, url.find('?')) }, { "args", echo["args"] }, { "headers", headers },
        { "data", echo["data"] }, { "form", echo["form"] }, { "files", echo["files"] } };
}

// Each command goes two ways, through the dialog and through a shell, and both requests reach the
// same httpbin, so the expected values come from curl and are not written down here.
TEST_F(Importing, ACurlCommandSavesTheRequestThatCurlItselfSends)
{
    auto httpbin = start_httpbin();
    auto root = make_workspace("Curl", {}, { "Api" });
    auto payload = s_home->path() / "payload.bin";
    // The byte 0x89 on its own is not valid UTF-8, so a body converted to text on its way would no
    // longer match what curl uploads. The escape ends before the P, which is not a hex digit.
    write_text(payload, "\x89PNG binary-ish payload");
    std::string base = httpbin.url("http", "127.0.0.1", "");
    struct Case {
        const char* name;
        std::string command;
        const char* user_agent; // the User-Agent the command line sets, else empty: each client sends its own
    };
    // The commands vary where a parser can go wrong. With -u, 'ann:s3cr:et' splits at the first
    // colon, into the user ann and the password s3cr:et. With -G, the two -d pieces become
    // ?q=cats&page=2 and show up in the echo's args, not in its form.
    const Case cases[] = {
        { "headers and quotes", "curl '" + base + "/anything/a?x=1&y=two%20words' -H 'X-Trace: abc' -H \"Accept: application/json\"", "" },
        { "several -d pieces, a lower-case method and continuations",
            "curl -X post \\\n  " + base + "/anything/form \\\n  -d a=1 -d 'b=two words'", "" },
        { "a binary body from a file", "curl --data-binary @" + payload.string() + " " + base
                + "/anything/upload -H 'Content-Type: image/png'", "" },
        { "form fields", "curl -F name=Ann -F 'note=hello there' " + base + "/anything/multi", "" },
        { "basic authentication, cookie, agent and referer",
            "curl -u 'ann:s3cr:et' -b 'session=1' -A 'Quoll-Test/1' -e http://from.example/ " + base + "/anything/auth",
            "Quoll-Test/1" },
        { "-G with data goes into the query", "curl -G " + base + "/anything/search -d q=cats -d page=2", "" },
        { "JSON data with its type", "curl " + base + "/anything/json -H 'Content-Type: application/json' -d '{\"a\": [1, 2]}'", "" },
    };
    open_workspace(root);
    auto api = (fs::path(root) / "Api").string();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Names the case in each failure message below, since the requests themselves are just
        // called "case 0", "case 1" and so on.
        SCOPED_TRACE(c.name);
        // Through the dialog, from the folder's menu: the request it saves,
        // opened in a tab.
        auto imported = import_run(R"(
            const [api, name, command] = args;
            (await t.row(api)).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 40, clientY: 40 }));
            await t.menuChoose('Import from cURL');
            const box = await t.until(() => modal('curl'));
            const hint = box.querySelector('.hint').textContent;
            const importButton = t.button('Import', box);
            const disabledEmpty = importButton.disabled;
            t.type(box.querySelector('[data-field=curl-name]'), name);
            t.type(box.querySelector('[data-field=curl-command]'), command);
            await t.frame();
            importButton.click();
            const notice = await t.until(() => q('[data-notice=info]')?.textContent);
            await t.until(() => !modal('curl'));
            const tab = await t.until(() => t.tabs().find((tab) => tab.active && tab.title === name));
            return { hint, disabledEmpty, notice, path: tab.path };)",
            { api, "case " + std::to_string(i), c.command });
        EXPECT_EQ(imported["hint"], "Paste a curl command — it's saved as a request in Api.");
        EXPECT_EQ(imported["disabledEmpty"], true);
        EXPECT_EQ(imported["notice"], "Imported from cURL");
        std::string path = imported["path"].get<std::string>();
        // The slash after the folder keeps a sibling such as "Api2" from passing. The request has
        // to exist at this path for the next script to load it.
        ASSERT_EQ(path.rfind(api + "/", 0), 0u) << path;

        // The saved request, resolved and sent the way Send sends it.
        auto response = run(R"(
            const [root, path] = args;
            const bridge = window.__QUOLL__;
            const request = await bridge.invoke('load_request', { path });
            const spec = await bridge.invoke('build_spec', { root, path, request, env: null, globals: [], extra: [] });
            return await bridge.invoke('execute_request', { spec, requestId: crypto.randomUUID() });)",
            { root, path });
        ASSERT_EQ(response["status"], 200) << response.dump();
        auto ours = echo_facts(nlohmann::json::parse(response["body"].get<std::string>()));

        // The shell resolves the quotes and the backslash line breaks here, which the dialog had
        // to do by itself. The added -s silences curl's progress meter, so that the output is the
        // JSON body.
        auto curl = run_command("cd " + shell_quote(s_home->path().string()) + " && " + c.command + " -s");
        ASSERT_EQ(curl.status, 0) << c.command;
        auto theirs = echo_facts(nlohmann::json::parse(curl.output));
        // Agents are compared in the one case that sets -A; in the others the two clients name
        // themselves differently and the header is dropped from both sides.
        if (!*c.user_agent) {
            ours["headers"].erase("User-Agent");
            theirs["headers"].erase("User-Agent");
        }
        // The default Accept may differ between the clients, so it leaves both sides, and the case
        // that sets it is checked by its value just below.
        ours["headers"].erase("Accept");
        theirs["headers"].erase("Accept");
        if (c.command.find("Accept:") != std::string::npos) {
            // The body is parsed again because the header has already been erased from ours.
            EXPECT_EQ(nlohmann::json::parse(response["body"].get<std::string>())["headers"]["Accept"], "application/json");
        }
        EXPECT_EQ(ours, theirs) << c.command;
    }

    // The first import, sent from its tab with the Send button.
    auto sent = run(R"(
        const q = (s) => document.querySelector(s);
        const tab = [...document.querySelectorAll('[role=tab]')].find((e) => e.querySelector('.title')?.textContent === 'case 0');
        tab.click();
        await t.until(() => q(`[data-view=tab][data-path="${CSS.escape(tab.dataset.tabPath)}"]`));
        q('[data-action=send]').click();
        return await t.until(() => q('[data-response]')?.dataset.state === 'response' && q('[data-status]').textContent, 30000);)");
    // The script returns the status text once the response state is reached, so a request that
    // ends in another state times out there.
    EXPECT_EQ(sent, "200 OK");
}

}
}
