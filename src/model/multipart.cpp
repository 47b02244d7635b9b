/*
 * Defines the codec for the tagged union of multipart parts.
 */
#include "model/multipart.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::model::MultipartField);
