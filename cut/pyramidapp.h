#pragma once

#include "cut/cutapp.h"
#include "cut/cutoptions.h"

namespace parketon::cut {

/** Cuts (or, with --dry-run, describes) the pyramid `request` asks for; the exit status. */
int CutPyramidRequest(const CutRequest& request, CutConsole& console);

}  // namespace parketon::cut
