/*
 * Defines the key-value codec that the header declares beside its fields.
 */
#include "model/key_value.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::model::KeyValue);
