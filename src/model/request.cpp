/*
 * Supplies the codec definition for the request record declared in request.h.
 */
#include "model/request.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::model::HttpRequestSpec);
