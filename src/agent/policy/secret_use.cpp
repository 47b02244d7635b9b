/*
 * Defines the codec for `SecretUse`, whose fields its `Record` lists.
 */
#include "agent/policy/secret_use.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::agent_policy::SecretUse);
