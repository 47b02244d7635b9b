/*
 * Defines the codec for WorkspaceMeta in this one source file.
 */
#include "store/files/workspace_meta.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::store::WorkspaceMeta);
