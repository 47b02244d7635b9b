/*
 * Supplies the codec definition matching the declaration that ends response.h.
 */
#include "model/response.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::model::HttpResponseData);
