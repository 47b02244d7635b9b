/*
 * Places the codec definitions for both the full and listing example records.
 */
#include "model/example.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::model::Example);
QUOLL_CODEC_DEFINE(quoll::model::ExampleMeta);
