/*
 * Defines the codec for TlsConfig, whose field list omits withhold_vault_secrets.
 */
#include "model/tls.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::model::TlsConfig);
