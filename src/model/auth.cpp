/*
 * Places the codec definition for the tagged authentication union declared in the header.
 */
#include "model/auth.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::model::Auth);
