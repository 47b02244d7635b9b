/*
 * Defines the StoredRequest codec, whose record nests GrpcConfig, McpConfig and Variable.
 */
#include "store/files/stored_request.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::store::StoredRequest);
