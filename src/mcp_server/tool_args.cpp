/*
 * Holds the codec definitions matching the header's QUOLL_CODEC_DECLARE lines, one per argument
 * record; a new record needs both.
 */
#include "mcp_server/tool_args.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::mcp_server::PathArgs);
QUOLL_CODEC_DEFINE(quoll::mcp_server::HistoryArgs);
QUOLL_CODEC_DEFINE(quoll::mcp_server::RunRequestArgs);
QUOLL_CODEC_DEFINE(quoll::mcp_server::CreateRequestArgs);
QUOLL_CODEC_DEFINE(quoll::mcp_server::CreateFolderArgs);
QUOLL_CODEC_DEFINE(quoll::mcp_server::CreateEnvironmentArgs);
QUOLL_CODEC_DEFINE(quoll::mcp_server::SetEnvValueArgs);
