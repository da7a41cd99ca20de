#pragma once

namespace parketon::cut {

struct CutOptions;
}  // namespace parketon::cut

namespace parketon::engine {
struct CutRequest;
}  // namespace parketon::engine

namespace parketon::cut {

/** Declares the data set options (splits, WebDataset shards) in `section` of --help. */
void DeclareDatasetOptions(CutOptions& o, int section);

/**
 * Reads the data set options into the request, after the others (it looks at the format, the
 * name and the output they set). Throws UsageError.
 */
void ParseDatasetOptions(const CutOptions& o, engine::CutRequest& request);

}  // namespace parketon::cut
