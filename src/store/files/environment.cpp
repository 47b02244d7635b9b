/*
 * Defines the codec for Environment; id and name are required.
 */
#include "store/files/environment.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::store::Environment);
