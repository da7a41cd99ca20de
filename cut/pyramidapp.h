#pragma once

#include "cut/cutoptions.h"
#include "engine/job/cutjob.h"

#include <QTextStream>

namespace parketon::cut {

/** --dry-run of a pyramid: its levels, this run's tiles and where they go. */
void PrintPyramid(QTextStream& out, const engine::PyramidFacts& facts, const CutRequest& request);

}  // namespace parketon::cut
