/*
 * Records the events and opener requests that commands make, and answers file dialogs at once with
 * no choice. Both recorders append under a mutex and hand out copies, so a test can read the list
 * while another thread still adds to it. The opener notes a request before it looks at the failure
 * text, so a refused request is listed too.
 */
#pragma once

// Stand-ins for the desktop services, which need a window and a desktop
// session that tests do not have: they record what commands asked of them.

#include "commands/services.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quoll::test {

class RecordingEvents final : public commands::EventSink {
public:
    struct Event {
        std::string name;
        std::string payload;
    };

    std::expected<void, std::string> emit(std::string_view event, std::string payload) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({ std::string(event), std::move(payload) });
        return {};
    }

    std::vector<Event> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

// Records each request; answers with `failure` when one is set.
class RecordingOpener final : public commands::Opener {
public:
    std::expected<void, commands::OpenerError> open_url(const std::string& url) override { return record("url " + url); }
    std::expected<void, commands::OpenerError> reveal(const std::filesystem::path& item) override
    {
        return record("reveal " + item.string());
    }
    std::expected<void, commands::OpenerError> open_folder(const std::filesystem::path& folder) override
    {
        return record("open " + folder.string());
    }

    std::vector<std::string> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // The failure stays set for every later request, whichever of the three calls makes it.
    void fail_with(std::string text)
    {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(text);
    }

private:
    // Takes the lock itself, so a caller must not already hold m_mutex.
    std::expected<void, commands::OpenerError> record(std::string request)
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
        if (m_failure)
            return std::unexpected(commands::OpenerError { commands::OpenerError::Code::OpenFailed, *m_failure });
        return {};
    }

    // Mutable so that the const reader can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::optional<std::string> m_failure;
};

// The user cancels every dialog.
class CancellingDialogs final : public commands::Dialogs {
public:
    // `chosen` runs before the call returns, on the caller's own thread.
    void pick_file(std::vector<std::string>, std::string, Chosen chosen) override { chosen(std::nullopt); }
    void save_file(std::string, Chosen chosen) override { chosen(std::nullopt); }
};

}
