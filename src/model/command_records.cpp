/*
 * Places the codec definitions for the two command replies declared in the header.
 */
#include "model/command_records.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::model::RenderedRequest);
QUOLL_CODEC_DEFINE(quoll::model::PickedFile);
