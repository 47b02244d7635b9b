/*
 * Defines the RequestMeta codec, whose record requires id, name and method.
 */
#include "store/files/request_meta.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::store::RequestMeta);
