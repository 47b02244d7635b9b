/*
 * Supplies the codec definition for the body union tagged by "kind".
 */
#include "model/request_body.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::model::RequestBody);
