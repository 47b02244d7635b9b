#pragma once

// A private application data folder for the agent state files: XDG_DATA_HOME
// points into a fresh temporary folder for the life of the object, so no test
// reads or writes the user's real policy, ledger or log.

#include "store/environment_variables.h"
#include "store/scratch_folder.h"
#include "util/app_identity.h"

#include <filesystem>
#include <string>

namespace quoll::test {

class DataFolder {
public:
    DataFolder()
    {
        m_environment.set("XDG_DATA_HOME", (m_scratch.path() / "data").string());
    }

    // The application's folder inside it (not created).
    std::filesystem::path app() const { return m_scratch.path() / "data" / std::string(app_identity::APP_ID); }
    std::filesystem::path file(const std::string& name) const { return app() / name; }
    const TempFolder& scratch() const { return m_scratch; }

    // Writes a file into the application's folder, creating the folder.
    void write(const std::string& name, std::string_view text) const
    {
        std::filesystem::create_directories(app());
        m_scratch.write(std::filesystem::relative(file(name), m_scratch.path()), text);
    }

    // Leaves no base data folder at all: neither XDG_DATA_HOME nor HOME.
    void remove_base()
    {
        m_environment.set("XDG_DATA_HOME", std::nullopt);
        m_environment.set("HOME", std::nullopt);
    }

private:
    TempFolder m_scratch { "quoll-agent" };
    EnvironmentVariables m_environment;
};

}
