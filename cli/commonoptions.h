#pragma once

#include "cli/commandline.h"
#include "engine/codecs/tileencoder.h"

#include <QRgb>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace parketon::cli {

/**
 * Which tool the shared options serve: they read alike in both, but speak of what each one
 * writes (the cutter's tiles, the joiner's --out picture).
 */
enum class Tool { Cut, Join };

/** The sections of a tool's --help that the shared options go in. */
struct CommonSections {
    int encoding;    // --compression, --quality, --lossless
    int background;  // --background
    int memory;      // --memory
    int other;       // --quiet, --help, --version
};

/**
 * The options every tool shares, declared once: --help, --version, --quiet, --background,
 * --memory and the encoder settings, with the refusals of their values.
 */
struct CommonOptions {
    Tool tool = Tool::Cut;
    Option help, version, quiet, background, memory, compression, quality, lossless;

    /** --memory's bytes: how much a picture that cannot be read band by band may take whole. */
    std::optional<std::uint64_t> memoryBudget(const CommandLine& line) const;
    /** --background's colour: a name, #RRGGBB, or #RRGGBBAA (alpha last, as CSS reads it). */
    std::optional<QRgb> backgroundColour(const CommandLine& line) const;
    /**
     * --compression, --quality and --lossless for pictures of `format` (none: the run writes
     * no picture), each refused where that format does not read it, and --quality with
     * --lossless.
     */
    engine::EncoderSettings encoderSettings(const CommandLine& line,
                                            std::optional<engine::TileFormat> format) const;
};

/** Declares the shared options in `line`, in the sections given, worded for `tool`. */
CommonOptions AddCommonOptions(CommandLine& line, Tool tool, const CommonSections& sections);

/** What the command line asks for before anything else is read. */
enum class Asked { Run, Help, Version };

/**
 * Parses `arguments` (the program's name first): UsageError for an unknown option, a missing
 * value, and an option given more than once (it would silently take one of its values);
 * --help and --version win over anything but the first two.
 */
Asked ParseCommandLine(CommandLine& line, const CommonOptions& common,
                       const QStringList& arguments);

}  // namespace parketon::cli
