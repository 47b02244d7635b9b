#include "commands/dispatch.h"

#include "codec/json_value_reader.h"
#include "commands/row_internal.h"
#include "util/runtime.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <mutex>

namespace quoll::commands {

Answer error_answer(std::string_view text, std::optional<std::string> code)
{
    return { false, codec::dump_compact(nlohmann::ordered_json(std::string(text))), std::move(code) };
}

std::string page_envelope(const Answer& answer)
{
    std::string envelope = std::string("{\"ok\":") + (answer.ok ? "true" : "false") + ",\"value\":" + answer.json;
    if (answer.code)
        envelope += ",\"code\":" + codec::dump_compact(nlohmann::ordered_json(*answer.code));
    envelope += '}';
    return envelope;
}

Answer not_found(std::string_view name)
{
    return error_answer("Command " + std::string(name) + " not found");
}

std::expected<const codec::Node*, std::string> ArgumentBody::member(std::string_view key, std::string_view command)
{
    if (m_body.kind == Body::Kind::Bytes)
        return std::unexpected("command " + std::string(command) + " expected a value for key " + std::string(key)
            + " but the IPC call used a bytes payload");
    if (!m_parsed) {
        m_parsed = true;
        auto root = codec::parse_json_value_text(m_body.data);
        if (root)
            m_root = std::move(*root);
        else
            m_parse_error = "the argument body is not JSON: " + root.error().message();
    }
    if (!m_root)
        return std::unexpected(m_parse_error);
    if (m_root->kind != codec::Node::Kind::Mapping)
        return nullptr;
    for (const auto& entry : m_root->entries)
        if (entry.key.text == key)
            return &entry.value;
    return nullptr;
}

namespace {

// Holds the caller's reply until the one answer goes out. Should the call be
// dropped on any path without an answer (a body that threw past every guard,
// a task the runtime could not start), the destructor still answers it.
class ReplyOnce {
public:
    ReplyOnce(Reply reply, std::string_view command)
        : m_reply(std::move(reply))
        , m_command(command)
    {
    }
    ReplyOnce(ReplyOnce&& other) noexcept
        : m_reply(std::move(other.m_reply))
        , m_command(other.m_command)
    {
        other.m_reply = nullptr;
    }
    ReplyOnce(const ReplyOnce&) = delete;
    ReplyOnce& operator=(const ReplyOnce&) = delete;
    ReplyOnce& operator=(ReplyOnce&&) = delete;
    ~ReplyOnce()
    {
        if (m_reply)
            send(error_answer("command " + std::string(m_command) + " ended without an answer"));
    }

    void send(Answer answer)
    {
        if (!m_reply)
            return;
        auto reply = std::move(m_reply);
        m_reply = nullptr;
        try {
            reply(std::move(answer));
        } catch (...) {
            // The caller's channel failed; there is nobody left to tell.
        }
    }

private:
    Reply m_reply;
    std::string_view m_command; // a table name, which lives as long as the program
};

}

// What the window shows for a body that threw: what happened and what the
// person can do, without the command's name, which goes to standard error
// for whoever looks into it.
static Answer unexpected_failure(const Row& row, std::string_view what)
{
    std::fprintf(stderr, "quoll: command %.*s failed unexpectedly%s%.*s\n", static_cast<int>(row.name.size()), row.name.data(),
        what.empty() ? "" : ": ", static_cast<int>(what.size()), what.data());
    std::string text = "Something went wrong inside Quoll";
    if (!what.empty())
        text += " (" + std::string(what) + ")";
    return error_answer(text + ". Try again; if it keeps happening, restart Quoll.");
}

// The body's answer, or an error text when it throws.
static Answer run_guarded(const Row& row, const Body& body, const Services& services)
{
    try {
        return row.run(row, body, services);
    } catch (const std::exception& error) {
        return unexpected_failure(row, error.what());
    } catch (...) {
        return unexpected_failure(row, {});
    }
}

static std::string keyring_timeout_text(std::chrono::milliseconds wait)
{
    auto count = wait.count();
    std::string span = count % 1000 == 0 ? std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds")
                                         : std::to_string(count) + " ms";
    return "The system keyring did not answer within " + span
        + ". Unlock it (your desktop may be asking for its password) and try again.";
}

// Runs the body on a blocking thread and waits at most `keyring_wait` for it,
// so that a keyring that never answers cannot hold the window's thread. Past
// the wait the call is answered with an error, and the body's own answer,
// when it comes, is dropped.
static Answer run_keyring_bounded(const Row& row, Body body, const Services& services)
{
    struct Slot {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<Answer> answer;
    };
    auto slot = std::make_shared<Slot>();
    runtime::spawn_blocking([slot, &row, body = std::move(body), services] {
        Answer answer = run_guarded(row, body, services);
        std::lock_guard lock(slot->mutex);
        slot->answer = std::move(answer);
        slot->ready.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    if (!slot->ready.wait_for(lock, services.keyring_wait, [&] { return slot->answer.has_value(); }))
        return error_answer(keyring_timeout_text(services.keyring_wait));
    return std::move(*slot->answer);
}

void run_call(const Row& found, Call&& call, const Services& services)
{
    const Row* row = &found;
    ReplyOnce reply(std::move(call.reply), row->name);
    Body body = std::move(call.body);

    if (row->mode == Mode::Immediate) {
        if (row->runs == Runs::KeyringBounded)
            reply.send(run_keyring_bounded(*row, std::move(body), services));
        else
            reply.send(run_guarded(*row, body, services));
        return;
    }

    // A task: the call moves into it whole; nothing of it is read here.
    auto task = [row, body = std::move(body), reply = std::move(reply), services]() mutable {
        reply.send(run_guarded(*row, body, services));
    };
    if (row->runs == Runs::Blocking)
        runtime::spawn_blocking(std::move(task));
    else
        runtime::spawn(std::move(task));
}

bool dispatch(Call&& call, const Services& services)
{
    const Row* row = find_row(call.name);
    if (!row)
        return false;
    run_call(*row, std::move(call), services);
    return true;
}

Answer invoke(std::string_view name, Body body, const Services& services)
{
    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    Call call { std::string(name), std::move(body), [answered](Answer value) { answered->set_value(std::move(value)); } };
    if (!dispatch(std::move(call), services))
        return not_found(name);
    return answer.get();
}

Answer invoke(std::string_view name, const nlohmann::json& arguments, const Services& services)
{
    return invoke(name, Body::json(arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)), services);
}

}
