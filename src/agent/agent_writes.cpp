/*
 * Supplies the codec definitions that the header declares for both records.
 */
#include "agent/agent_writes.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::agent_writes::WriteSettings);
QUOLL_CODEC_DEFINE(quoll::agent_writes::WriteRule);
