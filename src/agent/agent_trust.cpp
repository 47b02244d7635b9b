/*
 * Defines the codecs for single approvals and their ledger.
 */
#include "agent/agent_trust.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::agent_trust::Approval);
QUOLL_CODEC_DEFINE(quoll::agent_trust::Ledger);
