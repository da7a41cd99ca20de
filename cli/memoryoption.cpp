/*
 * Declares the --memory option and turns the text given to it into a byte count. The option object
 * carries text only, so the value is checked when ParseMemory is called with it, not while the
 * command line is being split.
 */
#include "cli/memoryoption.h"

#include "cli/command.h"
#include "engine/sources/memorybudget.h"

namespace parketon::cli {

QCommandLineOption MemoryOption() {
    return QCommandLineOption(
        QStringLiteral("memory"),
        QStringLiteral(
            "Memory reading a picture may take, e.g. 512M, 2G or 1.5G "
            "(default: half of the machine's memory). PNG (not interlaced), "
            "baseline JPEG and most TIFF layouts are read band by band and need "
            "a few copies of a band; interlaced PNG, progressive JPEG, other TIFF "
            "layouts, WebP and other formats are decoded whole. Either is refused "
            "from the picture's header when larger. Pixels are read as stored, whatever an EXIF "
            "orientation says. PNG tiles keep 16-bit samples and alpha, lossless WebP "
            "tiles alpha; for other tiles 16-bit samples are rounded to 8 bits and "
            "alpha is laid over the background colour (black unless another is "
            "given)."),
        QStringLiteral("SIZE"));
}

std::uint64_t ParseMemory(const QString& value) {
    // Parse gives an empty optional for text it refuses. That becomes a UsageError quoting the
    // text as typed, so the dereference at the end is reached only with a value.
    const std::optional<std::uint64_t> bytes = engine::MemoryBudget::Parse(value);
    if (!bytes) {
        throw UsageError(
            QStringLiteral("--memory: \"%1\" is not a size (try 512M, 2G or 1.5G)").arg(value));
    }
    return *bytes;
}

}  // namespace parketon::cli
