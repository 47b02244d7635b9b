/*
 * Defines the codec for Timings from its header's field list.
 */
#include "model/timings.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::model::Timings);
