#pragma once

#include "cli/command.h"
#include "cli/commandline.h"
#include "cli/commonoptions.h"
#include "core/errors.h"
#include "cut/pyramidoptions.h"
#include "engine/job/colourplan.h"
#include "engine/job/cutjob.h"
#include "engine/sources/picturesource.h"

#include <QRgb>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace parketon::cut {

using cli::NumberIn;
using cli::UsageError;

/** What the command line asks for, checked as far as it can be without the picture. */
using engine::CutRequest;
using engine::DefaultOutDir;
using engine::PlanForRequest;
using engine::RequestSettings;
using engine::SettingsFromRequest;
using engine::TileSizeForGrid;

/**
 * parketon-cut's command line: every option declared once, in the sections of --help, with a
 * handle to each for the code that reads it.
 */
struct CutOptions {
    CutOptions();

    cli::CommandLine line;
    // Grid
    cli::Option tile, grid, overlap, split, edge, skipBlank;
    // Files and formats
    cli::Option out, name, manifest, format, subsample, colour;
    cli::Option orientation;
    // Pyramids (DeclarePyramidOptions)
    cli::Option layout, depth, centre, id, suffix;
    // Labels (DeclareLabelOptions)
    cli::Option labels, classes, writeLabels, minVisible, partial, emptyTiles;
    cli::Option fullMax;  // IIIF's whole-picture images
    // Batches and clusters
    cli::Option from, keepGoing, shard, resume;
    // Data sets (DeclareDatasetOptions)
    cli::Option splits, splitBy, splitSeed, webdataset, shardSize, shardSamples;
    // Slides and pyramidal TIFFs
    cli::Option level, mpp, magnification, tissue, coordinatesOnly;
    // Memory and speed
    cli::Option jobs;
    // Masks (DeclareMaskOptions)
    cli::Option mask, maskPadding, foreground, minForeground;
    // Other
    cli::Option dryRun;
    // --help, --version, --quiet, --background, --memory and the encoder settings.
    cli::CommonOptions common;
};

struct ParsedCommandLine {
    enum class Action { Cut, Help, Version };
    Action action = Action::Cut;
    QString text;  // the help or version text
    CutRequest request;
};

/**
 * Parses the arguments (the program name first), GNU style. Throws UsageError for anything
 * it cannot accept, and the window's conversion error (EConvertError) for a size that is not
 * a number, which is reported as bad usage too.
 */
ParsedCommandLine ParseCutArguments(const QStringList& arguments);

}  // namespace parketon::cut
