#pragma once

#include "engine/job/cutrequest.h"

namespace parketon::cut {

struct CutOptions;

/** Declares --labels, --classes, --write-labels, --min-visible, --partial and --empty-tiles. */
void DeclareLabelOptions(CutOptions& options, int section);

/**
 * Reads them into request.labels (left empty without --labels). Throws UsageError for a value
 * out of its range, for the others without --labels, and for labels on a pyramid.
 */
void ParseLabelOptions(const CutOptions& options, engine::CutRequest& request);

}  // namespace parketon::cut
