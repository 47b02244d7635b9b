/*
 * Defines the codecs for the token commands' configuration and token state.
 */
#include "model/oauth2.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::model::OAuth2Config);
QUOLL_CODEC_DEFINE(quoll::model::OAuthTokenState);
