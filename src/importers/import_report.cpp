/*
 * Defines the codec support for the report, outcome and progress types.
 */
#include "importers/import_report.h"

#include "codec/codec.h"

QUOLL_CODEC_DEFINE(quoll::importer::ImportReport);
QUOLL_CODEC_DEFINE(quoll::importer::ImportOutcome);
QUOLL_CODEC_DEFINE(quoll::importer::ImportProgress);
