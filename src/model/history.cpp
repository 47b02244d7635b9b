/*
 * Defines the codec for history entries, whose field table the header holds.
 */
#include "model/history.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::model::HistoryEntry);
