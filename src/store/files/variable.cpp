/*
 * Defines the Variable codec, whose record requires the key alone.
 */
#include "store/files/variable.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::store::Variable);
