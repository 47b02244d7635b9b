/*
 * Reads a folder's settings file as YAML, turning a failed read into defaults that callers cannot
 * tell from settings left unset.
 */
#include "store/files/folder_settings.h"

#include "codec/codec.h"
#include "store/files/yaml_file.h"

namespace quoll::store {

FolderSettings read_folder_settings(const std::filesystem::path& folder)
{
    auto settings = read_yaml<FolderSettings>(folder / std::string(FOLDER_SETTINGS_FILE_NAME));
    if (!settings)
        return FolderSettings {};
    return std::move(*settings);
}

}

QUOLL_CODEC_DEFINE(quoll::store::FolderSettings);
