/*
 * Supplies one codec definition for each record declared in response_parts.h.
 */
#include "model/response_parts.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::model::SentRequest);
QUOLL_CODEC_DEFINE(quoll::model::RedirectHop);
QUOLL_CODEC_DEFINE(quoll::model::SetCookieRecord);
QUOLL_CODEC_DEFINE(quoll::model::TestResult);
