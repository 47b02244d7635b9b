/*
 * Defines the codecs that the header declares for its records.
 */
#include "mcp/schema.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::mcp::McpTool);
QUOLL_CODEC_DEFINE(quoll::mcp::McpResource);
QUOLL_CODEC_DEFINE(quoll::mcp::McpPrompt);
QUOLL_CODEC_DEFINE(quoll::mcp::McpSchema);
