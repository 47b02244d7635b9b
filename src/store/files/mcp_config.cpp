/*
 * Defines the McpConfig codec that the header declares, for StoredRequest's optional mcp field.
 */
#include "store/files/mcp_config.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::store::McpConfig);
