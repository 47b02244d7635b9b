/*
 * Defines the GrpcConfig codec that the header declares, for StoredRequest's optional grpc field.
 */
#include "store/files/grpc_config.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::store::GrpcConfig);
