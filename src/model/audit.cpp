/*
 * Places the codec definitions for the three audit records whose fields the header lists.
 */
#include "model/audit.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::model::VariableUsage);
QUOLL_CODEC_DEFINE(quoll::model::DuplicateVariable);
QUOLL_CODEC_DEFINE(quoll::model::AuditReport);
