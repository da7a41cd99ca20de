#include "engine/sources/picturelevels.h"

#include "engine/sources/picturesource.h"
#include "engine/sources/reducedbands.h"
#include "engine/sources/slidebands.h"
#include "engine/sources/tiffbands.h"

#include "core/errors.h"
#include "picture/picture.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <exception>

namespace parketon::engine {

namespace {

// What OpenSlide keeps of a slide besides the bands: its tile cache (32 MB) and the regions
// being read.
constexpr std::uint64_t kSlideReaderBytes = (std::uint64_t{32} << 20) + (std::uint64_t{4} << 20);

bool StartsAsTiff(int fd) {
    unsigned char head[4] = {};
    ssize_t got = 0;
    do {
        got = ::pread(fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    if (got != 4) return false;
    return std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0 ||
           std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0;
}

// The vendor formats that are not TIFF files, told by the name as OpenSlide tells them.
bool SlideExtension(const QString& path) {
    const QString extension = picture::PictureExtension(path).toLower();
    return extension == u"mrxs" || extension == u"vms" || extension == u"vmu" ||
           extension == u"svslide";
}

SlideFacts TiffFacts(const QString& vendor, const std::vector<TiffLevel>& levels,
                     const TiffResolution& resolution) {
    SlideFacts facts;
    facts.vendor = vendor.isEmpty() ? QStringLiteral("tiff") : vendor;
    const TiffLevel& first = levels.front();
    for (const TiffLevel& level : levels) {
        // As OpenSlide works a level's downsample out: the mean of the two ratios.
        const double down = (static_cast<double>(first.width) / level.width +
                             static_cast<double>(first.height) / level.height) /
                            2;
        facts.levels.push_back({level.width, level.height, down});
    }
    facts.mppX = resolution.mppX;
    facts.mppY = resolution.mppY;
    return facts;
}

}  // namespace

std::shared_ptr<const PictureLevel> FindPictureLevel(const QString& path, int fd,
                                                     const LevelChoice& choice) {
    const bool tiff = StartsAsTiff(fd);
    std::vector<TiffLevel> levels;
    TiffResolution resolution;
    // A vendor's TIFF that libtiff refuses (a Hamamatsu NDPI past 4 GB) may still be a slide.
    std::exception_ptr tiffFailure;
    if (tiff) {
        try {
            levels = ListTiffLevels(path, fd, &resolution);
        } catch (const Error&) {
            tiffFailure = std::current_exception();
        }
    }
    // OpenSlide opens the file itself, by its name, each of its readers in turn: it is asked
    // only about a TIFF that bears a vendor's marks (or that libtiff refuses), and the vendors'
    // other files.
    const bool ask = (tiff && (tiffFailure || resolution.vendorMarks)) || SlideExtension(path);
    const QString vendor = ask ? SlideVendor(path) : QString();
    auto found = std::make_shared<PictureLevel>();
    if (!vendor.isEmpty() && vendor != u"generic-tiff") {
        found->reader = PictureLevel::Reader::Slide;
        found->facts = ReadSlideFacts(path);
        found->chosen = ChooseLevel(path, found->facts, choice);
        return found;
    }
    if (tiffFailure) std::rethrow_exception(tiffFailure);
    if (tiff) {
        found->facts = TiffFacts(vendor, levels, resolution);
        if (levels.size() == 1 && !choice.any()) return nullptr;
        // A picture the TIFF reader does not read band by band is decoded whole, as any TIFF,
        // unless a level was asked for.
        if (!choice.any() && !ProbeTiff(path, fd).streamable) return nullptr;
        found->chosen = ChooseLevel(path, found->facts, choice);
        found->directory = levels[static_cast<std::size_t>(found->chosen.level)].directory;
        return found;
    }
    if (!choice.any()) return nullptr;
    // Any other picture is one level, without a resolution: level 0 is the picture itself.
    SlideFacts one;
    one.levels.push_back({});
    const ChosenLevel chosen = ChooseLevel(path, one, choice);
    (void)chosen;  // only level 0 passes
    return nullptr;
}

PictureHeader LevelHeader(const QString& path, int fd, std::shared_ptr<const PictureLevel> found) {
    const PictureLevel& level = *found;
    PictureHeader header;
    if (level.reader == PictureLevel::Reader::Slide) {
        header.format = PictureFormat::Slide;
        header.streamable = true;
        header.native = PixelLayout::Bgra8;
        header.decoderBandBytes = kSlideReaderBytes;
    } else {
        const TiffInfo info = ProbeTiff(path, fd, level.directory);
        if (!info.streamable) ThrowNotStreamable(path, info.notStreamable);
        header = TiffHeader(info);
    }
    const ChosenLevel& chosen = level.chosen;
    if (chosen.reduce > 1) {
        // The level's rows of one reduced row, at up to 8 bytes a pixel.
        const LevelSize& size = level.facts.levels[static_cast<std::size_t>(chosen.level)];
        header.decoderBandBytes +=
            static_cast<std::uint64_t>(size.width) * 8 * static_cast<std::uint64_t>(chosen.reduce);
    }
    header.width = chosen.width;
    header.height = chosen.height;
    header.level = std::move(found);
    return header;
}

std::unique_ptr<BandSource> OpenLevelBands(const QString& path, FileHandle& file,
                                           const PictureLevel& level,
                                           const SourceOptions& options) {
    std::unique_ptr<BandSource> source;
    if (level.reader == PictureLevel::Reader::Slide) {
        source = OpenSlideBands(path, level.chosen.level, HasAlpha(options.keep));
    } else {
        source = OpenTiffLevelBands(path, file, level.directory, options.background, options.keep,
                                    KeepsGrey(options));
    }
    if (level.chosen.reduce > 1) {
        source = std::make_unique<ReducedBands>(std::move(source), level.chosen.reduce);
    }
    return source;
}

ManifestLevel ManifestLevelOf(const PictureLevel& found) {
    const ChosenLevel& chosen = found.chosen;
    ManifestLevel level;
    level.vendor = found.facts.vendor;
    level.level = chosen.level;
    level.reduce = chosen.reduce;
    level.downsample = chosen.downsample;
    level.levelZeroWidth = found.facts.levels.front().width;
    level.levelZeroHeight = found.facts.levels.front().height;
    level.mppX = chosen.mppX;
    level.mppY = chosen.mppY;
    level.objectivePower = found.facts.objectivePower;
    level.magnification = chosen.magnification;
    for (const AssociatedImage& image : found.facts.associated) {
        level.associated.push_back({image.name, image.width, image.height});
    }
    return level;
}

}  // namespace parketon::engine
