#pragma once

#include "engine/job/cutjob.h"

namespace parketon::engine {

/** RunCutJob for a request with a pyramid: the one picture's pyramid, or this run's share of it. */
CutJobResult RunPyramidJob(const CutRequest& request, const CutObserver& observer);

/** DescribeCutJob for a request with a pyramid. */
PyramidFacts DescribePyramidJob(const CutRequest& request);

}  // namespace parketon::engine
