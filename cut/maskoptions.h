#pragma once

#include "engine/job/cutrequest.h"

namespace parketon::cut {

struct CutOptions;

/** Declares --mask, --mask-padding, --foreground and --min-foreground in `section`. */
void DeclareMaskOptions(CutOptions& options, int section);

/**
 * Fills request.masks, maskPadding and foreground from the mask options, checked as far as
 * that can be without the files: NAME=PATH with a name IsMaskName takes, given once; values
 * from 0 to 65535; a share from 0 to 1; --foreground naming a --mask. The options a mask cannot
 * go with (a pyramid, --resume) are refused.
 */
void ParseMaskOptions(const CutOptions& options, engine::CutRequest& request);

}  // namespace parketon::cut
