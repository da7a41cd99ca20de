#include "engine/sources/tiffbands.h"

#include "core/fileopen.h"
#include "engine/colour/colourtransform.h"
#include "engine/sources/sourcesupport.h"

#include <QFile>
#include <QRegularExpression>

#include <tiffio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace parketon::engine {

namespace {

// The largest single allocation the library may make for a hostile directory, and the
// largest strip row or tile read here: beyond this a picture is not read band by band.
constexpr tmsize_t kLibraryAllocationLimit = tmsize_t{256} << 20;
constexpr std::uint64_t kPieceLimit = std::uint64_t{64} << 20;
// Strips up to this size are decoded whole and kept while bands use them; larger ones (a
// picture stored as one strip) are read a row at a time.
constexpr std::uint64_t kStripLimit = std::uint64_t{16} << 20;

struct Layout {
    int width = 0;
    int height = 0;
    int bits = 8;
    int samples = 1;  // samples per pixel, as stored
    bool planar = false;
    bool tiled = false;
    bool wholeStrips = false;  // strips small enough to decode whole
    bool whiteIsZero = false;
    bool palette = false;
    bool cmyk = false;
    std::uint32_t rowsPerStrip = 0;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    SampleLayout samplesOut;                   // of an interleaved row of 8- or 16-bit samples
    std::array<std::uint32_t, 256> colours{};  // palette, 0xRRGGBB
    QString whyNot;                            // empty when the layout is read band by band
};

// The first directory as it lies in the file, read here because the library hides what matters
// for a damaged file: it fills a strip or tile table shorter than the picture needs with zeros,
// and says "Can not read TIFF directory count" for a file cut anywhere before its directory.
struct RawDirectory {
    bool truncated = false;  // the header, the directory or a value it points to is cut off
    struct Entry {
        std::uint16_t tag = 0;
        std::uint64_t count = 0;
        std::uint64_t value = 0;  // of a single SHORT, LONG or LONG8
    };
    const Entry* find(std::uint16_t tag) const {
        for (const Entry& e : entries) {
            if (e.tag == tag) return &e;
        }
        return nullptr;
    }
    std::uint64_t count(std::uint16_t tag) const {
        const Entry* e = find(tag);
        return e ? e->count : 0;
    }
    std::vector<Entry> entries;
};

bool ReadAt(int fd, std::uint64_t at, void* into, std::size_t bytes) {
    auto* out = static_cast<unsigned char*>(into);
    while (bytes > 0) {
        const ssize_t got = ::pread(fd, out, bytes, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        at += static_cast<std::uint64_t>(got);
        bytes -= static_cast<std::size_t>(got);
    }
    return true;
}

// The directory at `directory` (a level's), or the first one when 0.
RawDirectory ReadRawDirectory(int fd, std::uint64_t directory = 0) {
    RawDirectory dir;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return dir;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    unsigned char head[16];
    if (size < 8 || !ReadAt(fd, 0, head, 8)) {
        dir.truncated = true;
        return dir;
    }
    const bool little = head[0] == 'I';
    const auto number = [little](const unsigned char* p, int bytes) {
        std::uint64_t v = 0;
        for (int k = 0; k < bytes; ++k) {
            v |= std::uint64_t{p[little ? k : bytes - 1 - k]} << (8 * k);
        }
        return v;
    };
    const bool big = number(head + 2, 2) == 43;
    std::uint64_t at = number(head + 4, 4);
    if (big) {
        if (size < 16 || !ReadAt(fd, 0, head, 16)) {
            dir.truncated = true;
            return dir;
        }
        at = number(head + 8, 8);
    }
    if (directory != 0) at = directory;
    const int countBytes = big ? 8 : 2;
    const std::uint64_t entryBytes = big ? 20 : 12;
    unsigned char countField[8];
    if (at > size || size - at < static_cast<std::uint64_t>(countBytes) ||
        !ReadAt(fd, at, countField, static_cast<std::size_t>(countBytes))) {
        dir.truncated = true;
        return dir;
    }
    const std::uint64_t entries = number(countField, countBytes);
    at += static_cast<std::uint64_t>(countBytes);
    if (entries > (size - at) / entryBytes) {
        dir.truncated = true;
        return dir;
    }
    std::vector<unsigned char> table(static_cast<std::size_t>(entries * entryBytes));
    if (!ReadAt(fd, at, table.data(), table.size())) {
        dir.truncated = true;
        return dir;
    }
    for (std::uint64_t e = 0; e < entries; ++e) {
        const unsigned char* entry = table.data() + e * entryBytes;
        const auto tag = static_cast<std::uint16_t>(number(entry, 2));
        const auto type = number(entry + 2, 2);
        const std::uint64_t n = number(entry + 4, big ? 8 : 4);
        static constexpr int kTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4,
                                             8, 4, 8, 4, 0, 0, 8, 8, 8};
        const int unit = type < std::size(kTypeBytes) ? kTypeBytes[type] : 0;
        const bool whole = type == 3 || type == 4 || type == 16;  // SHORT, LONG, LONG8
        const std::uint64_t inline_ = big ? 8 : 4;
        // A LONG8 in a classic TIFF's entry does not fit in its 4 bytes: no value is read.
        const bool inlineValue = whole && n == 1 && static_cast<std::uint64_t>(unit) <= inline_;
        dir.entries.push_back({tag, n, inlineValue ? number(entry + (big ? 12 : 8), unit) : 0});
        if (unit == 0 || n <= inline_ / static_cast<std::uint64_t>(unit)) continue;
        const std::uint64_t where = number(entry + (big ? 12 : 8), big ? 8 : 4);
        if (n > size / static_cast<std::uint64_t>(unit) || where > size - n * unit) {
            dir.truncated = true;
        }
    }
    return dir;
}

// The library's messages, kept for our one line instead of going to standard error.
class Messages {
public:
    explicit Messages(const QString& path) : name_(path) {}

    static int Error(TIFF*, void* user, const char*, const char* format, va_list args) {
        auto& self = *static_cast<Messages*>(user);
        if (self.first_.isEmpty()) {
            char text[512];
            std::vsnprintf(text, sizeof text, format, args);
            self.first_ = OneLine(text);
            // Many messages start with the file's name, which our line gives already.
            if (self.first_.startsWith(self.name_ + QStringLiteral(": ")))
                self.first_.remove(0, self.name_.size() + 2);
        }
        return 1;  // handled: the library's global handler stays silent
    }
    static int Warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

    /** Forgets what was said, before a piece whose failure it is to explain. */
    void clear() { first_.clear(); }

    QString take() {
        QString text = first_.isEmpty() ? QStringLiteral("unreadable data") : first_;
        first_.clear();
        return text;
    }

private:
    QString name_;  // as the library was given it
    QString first_;
};

// Errors that reach no file (raised before a handle exists) must not print either.
void SilenceLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// One handle's view of the file: the library reads through pread from an offset of the
// handle's own, so that several handles (one a thread) share the one descriptor the file was
// opened on, which stays its owner's.
struct TiffStream {
    int fd;
    std::uint64_t offset = 0;
};

tmsize_t StreamRead(thandle_t handle, void* into, tmsize_t size) {
    auto& stream = *static_cast<TiffStream*>(handle);
    auto* out = static_cast<unsigned char*>(into);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(stream.fd, out + done, static_cast<std::size_t>(size - done),
                                    static_cast<off_t>(stream.offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += got;
        stream.offset += static_cast<std::uint64_t>(got);
    }
    return done;
}

tmsize_t StreamWrite(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t StreamSize(thandle_t handle) {
    struct stat info {};
    if (::fstat(static_cast<TiffStream*>(handle)->fd, &info) != 0) return 0;
    return static_cast<toff_t>(info.st_size);
}

toff_t StreamSeek(thandle_t handle, toff_t offset, int whence) {
    auto& stream = *static_cast<TiffStream*>(handle);
    switch (whence) {
        case SEEK_SET:
            stream.offset = offset;
            break;
        case SEEK_CUR:
            stream.offset += offset;
            break;
        case SEEK_END:
            stream.offset = StreamSize(handle) + offset;
            break;
        default:
            return static_cast<toff_t>(-1);
    }
    return stream.offset;
}

int StreamClose(thandle_t handle) {
    delete static_cast<TiffStream*>(handle);
    return 0;
}

int StreamMap(thandle_t, void**, toff_t*) {
    return 0;  // never mapped, so that the pages of a large file do not count as ours
}

void StreamUnmap(thandle_t, void*, toff_t) {}

// A handle on the file open on `fd`, which stays the caller's.
TiffPtr OpenTiff(const QString& path, int fd, Messages& messages) {
    SilenceLibrary();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kLibraryAllocationLimit);
    TIFFOpenOptionsSetErrorHandlerExtR(options, &Messages::Error, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &Messages::Warning, &messages);
    auto* stream = new TiffStream{fd};
    // "m": no memory mapping.
    TIFF* tiff = TIFFClientOpenExt(QFile::encodeName(path).constData(), "rm", stream, StreamRead,
                                   StreamWrite, StreamSeek, StreamClose, StreamSize, StreamMap,
                                   StreamUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tiff) {
        delete stream;  // the library closes only the handles it opened
        if (ReadRawDirectory(fd).truncated) ThrowUnreadable(path, TruncatedReason());
        ThrowUnreadable(path, messages.take());
    }
    TIFFSetFileno(tiff, fd);  // for TIFFFileno, which a client's handle leaves at -1
    return TiffPtr(tiff);
}

// Moves the handle to the directory at `directory` (a level's), unless it is 0 (the first).
void SelectDirectory(const QString& path, TIFF* tiff, std::uint64_t directory, Messages& messages) {
    if (directory == 0 || TIFFCurrentDirOffset(tiff) == directory) return;
    messages.clear();
    if (!TIFFSetSubDirectory(tiff, directory)) ThrowUnreadable(path, messages.take());
}

template <typename T>
T Field(TIFF* tiff, ttag_t tag) {
    T value{};
    TIFFGetFieldDefaulted(tiff, tag, &value);
    return value;
}

// How the first picture lies, and whether it is read band by band here.
Layout Describe(TIFF* tiff) {
    Layout l;
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    l.width = static_cast<int>(std::min<std::uint32_t>(width, INT32_MAX));
    l.height = static_cast<int>(std::min<std::uint32_t>(height, INT32_MAX));
    l.bits = Field<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE);
    l.samples = Field<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL);
    // Planes matter only when there is more than one sample.
    l.planar =
        Field<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE && l.samples > 1;
    l.tiled = TIFFIsTiled(tiff) != 0;
    const auto notStreamable = [&](const char* why) {
        l.whyNot = QString::fromLatin1(why);
        return l;
    };
    if (width == 0 || height == 0 || width > INT32_MAX / 3 || height > INT32_MAX) {
        return notStreamable("a picture size out of range");
    }
    std::uint16_t photometric = 0;
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) {
        return notStreamable("no photometric interpretation");
    }
    if (Field<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT) != SAMPLEFORMAT_UINT) {
        return notStreamable("samples that are not unsigned integers");
    }
    const std::uint16_t compression = Field<std::uint16_t>(tiff, TIFFTAG_COMPRESSION);
    if (!TIFFIsCODECConfigured(compression)) return notStreamable("an unsupported compression");
    int colours = 0;
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            colours = 1;
            l.whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
            if (l.bits != 1 && l.bits != 2 && l.bits != 4 && l.bits != 8 && l.bits != 16) {
                return notStreamable("grey of an unusual depth");
            }
            break;
        case PHOTOMETRIC_PALETTE: {
            colours = 1;
            l.palette = true;
            if (l.bits > 8 || l.samples != 1) return notStreamable("a palette of over 256 colours");
            std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
            if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) {
                return notStreamable("a palette picture without its palette");
            }
            const int entries = 1 << l.bits;
            // Entries are 16 bits, written as v * 256 or v * 257 for an 8-bit v: the high byte
            // is v either way, as the library's own reader and Pillow take it. Some writers
            // store 8-bit entries; a map with no entry above 255 is taken as such.
            bool eightBit = true;
            for (int k = 0; k < entries; ++k) {
                if (red[k] > 255 || green[k] > 255 || blue[k] > 255) eightBit = false;
            }
            const auto to8 = [&](std::uint16_t v) {
                return eightBit ? std::uint32_t{v} : std::uint32_t{v} >> 8;
            };
            for (int k = 0; k < entries; ++k) {
                l.colours[k] = (to8(red[k]) << 16) | (to8(green[k]) << 8) | to8(blue[k]);
            }
            break;
        }
        case PHOTOMETRIC_RGB:
            colours = 3;
            break;
        case PHOTOMETRIC_YCBCR:
            if (compression != COMPRESSION_JPEG || l.planar) {
                return notStreamable("YCbCr other than chunky in JPEG");
            }
            // The JPEG codec converts to RGB itself, whatever the subsampling.
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            colours = 3;
            break;
        case PHOTOMETRIC_SEPARATED:
            if (Field<std::uint16_t>(tiff, TIFFTAG_INKSET) != INKSET_CMYK || l.samples != 4 ||
                l.bits != 8) {
                return notStreamable("separated inks other than 8-bit CMYK");
            }
            l.cmyk = true;
            colours = 4;
            break;
        default:
            return notStreamable(
                "a photometric interpretation other than grey, palette, RGB or CMYK");
    }
    if (colours == 3 && l.bits != 8 && l.bits != 16)
        return notStreamable("RGB of an unusual depth");
    if (l.samples < colours) return notStreamable("fewer samples than colours");
    if (l.bits < 8 && l.samples != 1) return notStreamable("packed samples with extra samples");
    l.samplesOut.colours = colours;
    l.samplesOut.samplesPerPixel = l.samples;
    l.samplesOut.bits = l.bits == 16 ? 16 : 8;
    if (l.samples > colours && !l.palette) {
        std::uint16_t extraCount = 0;
        std::uint16_t* extras = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extras) && extraCount > 0) {
            if (extras[0] == EXTRASAMPLE_ASSOCALPHA) {
                l.samplesOut.alpha = SampleLayout::Alpha::Premultiplied;
            } else if (extras[0] == EXTRASAMPLE_UNASSALPHA) {
                l.samplesOut.alpha = SampleLayout::Alpha::Straight;
            }
        }
        // An extra sample of unspecified meaning is not taken as alpha.
    }
    if (l.tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &l.tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &l.tileHeight);
        if (l.tileWidth == 0 || l.tileHeight == 0 || TIFFTileSize64(tiff) == 0 ||
            TIFFTileSize64(tiff) > kPieceLimit) {
            return notStreamable("tiles of an unusual size");
        }
    } else {
        l.rowsPerStrip =
            std::clamp<std::uint32_t>(Field<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP), 1, height);
        l.wholeStrips = TIFFStripSize64(tiff) <= kStripLimit;
        if (TIFFScanlineSize64(tiff) == 0 || TIFFScanlineSize64(tiff) > kPieceLimit) {
            return notStreamable("rows of an unusual size");
        }
        // A huge strip is read a row at a time, which the library does for one plane only.
        if (!l.wholeStrips && l.planar) return notStreamable("huge strips in planes");
    }
    return l;
}

// A strip or tile table of fewer entries than the picture has pieces leaves the rest to the
// library's zeros: pixels that are not the picture. Both tables of the picture's kind must
// cover it.
void CheckTables(TIFF* tiff, const QString& path) {
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const RawDirectory dir = ReadRawDirectory(TIFFFileno(tiff), TIFFCurrentDirOffset(tiff));
    if (dir.truncated) ThrowUnreadable(path, TruncatedReason());
    // The library cuts a single uncompressed strip into many of its own, so the strips the
    // file must list come from its own RowsPerStrip.
    std::uint64_t needed = 0;
    if (tiled) {
        needed = TIFFNumberOfTiles(tiff);
    } else {
        std::uint32_t height = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        const RawDirectory::Entry* rows = dir.find(TIFFTAG_ROWSPERSTRIP);
        const std::uint64_t perStrip = rows && rows->value > 0 ? rows->value : UINT32_MAX;
        const std::uint64_t planes =
            Field<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE
                ? Field<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL)
                : 1;
        needed = (height + perStrip - 1) / perStrip * planes;
    }
    const struct {
        std::uint16_t tag;
        const char* name;
    } tables[] = {{TIFFTAG_STRIPOFFSETS, "StripOffsets"},
                  {TIFFTAG_STRIPBYTECOUNTS, "StripByteCounts"},
                  {TIFFTAG_TILEOFFSETS, "TileOffsets"},
                  {TIFFTAG_TILEBYTECOUNTS, "TileByteCounts"}};
    for (const auto& table : tables) {
        const bool tileTable =
            table.tag == TIFFTAG_TILEOFFSETS || table.tag == TIFFTAG_TILEBYTECOUNTS;
        if (tileTable != tiled) continue;
        const std::uint64_t listed = dir.count(table.tag);
        if (listed < needed) {
            ThrowUnreadable(path,
                            QStringLiteral("its %1 table lists %2 %3 where the picture has %4")
                                .arg(QLatin1String(table.name))
                                .arg(listed)
                                .arg(QLatin1String(tiled ? "tiles" : "strips"))
                                .arg(needed));
        }
    }
}

// A piece past the end: the file is cut, which a picture decoded whole by Qt would only report
// as unreadable data, after reading everything before it. Checked once the memory budget has
// passed the picture, so that a refusal for memory comes from the header alone.
void CheckPiecesInFile(TIFF* tiff, const QString& path) {
    const bool tiled = TIFFIsTiled(tiff) != 0;
    struct stat info {};
    if (::fstat(TIFFFileno(tiff), &info) != 0) return;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    for (std::uint32_t k = 0; k < pieces; ++k) {
        const std::uint64_t offset = TIFFGetStrileOffset(tiff, k);
        const std::uint64_t bytes = TIFFGetStrileByteCount(tiff, k);
        if (offset > size || bytes > size - offset) ThrowUnreadable(path, TruncatedReason());
    }
}

// The ICC profile of the first directory (tag 34675), empty without one.
QByteArray ProfileOf(TIFF* tiff) {
    std::uint32_t length = 0;
    void* data = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &data) != 1 || data == nullptr) return {};
    return QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(length));
}

// The layout that holds a picture laid out as `l`: palette and CMYK are colour of 8 bits
// (converted to BGR here, they hold nothing more), packed grey is Grey8.
PixelLayout NativeOf(const Layout& l) {
    if (l.palette || l.cmyk) return PixelLayout::Bgr8;
    if (l.bits < 8) return PixelLayout::Grey8;
    return NativeLayout(l.samplesOut);
}

// Pictures wider than this are refused, as the PNG reader refuses them: a band of one row of
// them is already tens of megabytes.
constexpr std::uint32_t kWidthLimit = 1u << 24;

// What one thread decodes with: a handle of its own on the one descriptor (the library's
// handles are not thread-safe), its messages, and a strip or tile of each plane.
struct Workspace {
    explicit Workspace(const QString& path) : messages(path) {}
    Messages messages;
    TiffPtr tiff;
    std::vector<std::vector<unsigned char>> pieces;  // a row, a strip or a tile of each plane
    std::vector<unsigned char> interleaved;          // samples gathered from the planes
};

class TiffBands final : public CachedBands {
public:
    /** Reads the file open on `fd`, which stays the caller's until adopt(). */
    TiffBands(const QString& path, int fd, QRgb background, std::int64_t* piecesRead,
              PixelLayout keep, bool grey, std::uint64_t directory = 0)
        : path_(path),
          fd_(fd),
          directory_(directory),
          background_(background),
          piecesRead_(piecesRead),
          main_(std::make_unique<Workspace>(path)) {
        main_->tiff = OpenTiff(path_, fd_, main_->messages);
        TIFF* tiff = main_->tiff.get();
        SelectDirectory(path_, tiff, directory_, main_->messages);
        CheckTables(tiff, path_);
        layout_ = Describe(tiff);
        if (!layout_.whyNot.isEmpty()) ThrowNotStreamable(path_, layout_.whyNot);
        if (static_cast<std::uint32_t>(layout_.width) > kWidthLimit) {
            ThrowUnreadable(path_, QStringLiteral("a picture %1 pixels wide is more than can be "
                                                  "read (%2 at most)")
                                       .arg(layout_.width)
                                       .arg(kWidthLimit));
        }
        CheckPiecesInFile(tiff, path_);
        out_ = FitLayout(NativeOf(layout_), keep, grey);
        planes_ = layout_.planar ? layout_.samples : 1;
        pieceSize_ = layout_.tiled         ? TIFFTileSize64(tiff)
                     : layout_.wholeStrips ? TIFFStripSize64(tiff)
                                           : TIFFScanlineSize64(tiff);
        lineBytes_ = layout_.tiled ? TIFFTileRowSize64(tiff) : TIFFScanlineSize64(tiff);
        if (layout_.cmyk) {
            // Through the file's CMYK profile, or the standard one.
            const QByteArray profile = ProfileOf(tiff);
            cmykToSrgb_ = ColourTransform::CmykToSrgb(
                path_, SpaceOfProfile(profile) == ProfileSpace::Cmyk ? profile : QByteArray(),
                false);
        }
        allocate(*main_);
    }

    /** Takes over the descriptor it reads, to close it when it goes. */
    void adopt(FileHandle& file) { owned_.reset(file.release()); }

    int width() const override { return layout_.width; }
    int height() const override { return layout_.height; }
    // A band that cuts through a row of tiles decodes those tiles again; one that cuts through
    // a strip takes it from the pieces, kept while bands go down through it.
    int bandAlignment() const override {
        return layout_.tiled ? static_cast<int>(layout_.tileHeight) : 1;
    }
    PixelLayout layout() const override { return out_; }

    // Rows passed over are not decoded: each band decodes the strips and tiles it needs itself,
    // whatever was skipped before it.
    void skipRows(int top, int count) override {
        if (count > 0 && (top < 0 || top > height() - count)) {
            throw std::out_of_range("rows outside the picture");
        }
    }

    // A huge strip is read a row at a time, in order: it has nothing to share out.
    void decodeInParallel(RunInParallel run) override {
        if (layout_.tiled || layout_.wholeStrips) run_ = std::move(run);
    }

private:
    void allocate(Workspace& work) const {
        work.pieces.assign(static_cast<std::size_t>(planes_),
                           std::vector<unsigned char>(pieceSize_));
        if (layout_.planar || layout_.whiteIsZero) {
            const std::size_t across = layout_.tiled ? layout_.tileWidth : layout_.width;
            work.interleaved.resize(across * layout_.samples * (layout_.bits == 16 ? 2 : 1));
        }
    }

    void produceRows(int top, int count, unsigned char* dest, std::size_t stride) override {
        if (layout_.tiled) {
            readTiles(top, count, dest, stride);
        } else {
            readStrips(top, count, dest, stride);
        }
    }

    void countPiece() const {
        if (piecesRead_) std::atomic_ref<std::int64_t>(*piecesRead_).fetch_add(1);
    }

    // Strips of a usual size are decoded whole, each once while bands go down through it. A
    // huge strip (a picture stored in one) is read a row at a time through the library's
    // scanline reader, which never holds the strip's pixels.
    void readStrips(int top, int count, unsigned char* dest, std::size_t stride) {
        if (!layout_.wholeStrips) {
            readHugeStrip(top, count, dest, stride);
            return;
        }
        const std::uint32_t first = static_cast<std::uint32_t>(top) / layout_.rowsPerStrip;
        const std::uint32_t last =
            static_cast<std::uint32_t>(top + count - 1) / layout_.rowsPerStrip;
        // The strip kept from the band before, then the others, each into the band.
        if (strip_ >= first && strip_ <= last) putStrip(*main_, strip_, top, count, dest, stride);
        std::vector<std::uint32_t> strips;
        for (std::uint32_t strip = first; strip <= last; ++strip) {
            if (strip != strip_) strips.push_back(strip);
        }
        if (strips.empty()) return;
        // The lowest strip goes on below the band, most likely: it is the one kept.
        const std::uint32_t kept = strips.back();
        strip_ = UINT32_MAX;  // nothing kept if a plane fails
        inParallel(static_cast<int>(strips.size()), [&](Workspace* work, int k) {
            const std::uint32_t strip = strips[static_cast<std::size_t>(k)];
            Workspace& into = strip == kept || !work ? *main_ : *work;
            decodeStrip(into, strip);
            putStrip(into, strip, top, count, dest, stride);
        });
        strip_ = kept;
    }

    void decodeStrip(Workspace& work, std::uint32_t strip) const {
        const std::uint32_t stripsPerPlane =
            TIFFNumberOfStrips(work.tiff.get()) / static_cast<std::uint32_t>(planes_);
        for (int p = 0; p < planes_; ++p) {
            const std::uint32_t piece = strip + static_cast<std::uint32_t>(p) * stripsPerPlane;
            std::vector<unsigned char>& into = work.pieces[static_cast<std::size_t>(p)];
            // Some damaged data decode "successfully" without writing every byte: what was
            // there must not come from another piece, or the rows would depend on which
            // thread decoded what.
            std::fill(into.begin(), into.end(), 0);
            work.messages.clear();
            const tmsize_t got = TIFFReadEncodedStrip(work.tiff.get(), piece, into.data(),
                                                      static_cast<tmsize_t>(into.size()));
            if (got < 0) failPiece(work, piece);
            countPiece();
        }
    }

    // The rows of the band that lie in `strip`, decoded in `work`.
    void putStrip(Workspace& work, std::uint32_t strip, int top, int count, unsigned char* dest,
                  std::size_t stride) {
        const std::uint32_t start = strip * layout_.rowsPerStrip;
        const std::uint32_t from = std::max(start, static_cast<std::uint32_t>(top));
        const std::uint32_t to =
            std::min(start + layout_.rowsPerStrip, static_cast<std::uint32_t>(top + count));
        for (std::uint32_t row = from; row < to; ++row) {
            convert(work, static_cast<int>(row - start), 0, layout_.width,
                    dest + stride * (row - static_cast<std::uint32_t>(top)));
        }
    }

    void readHugeStrip(int top, int count, unsigned char* dest, std::size_t stride) {
        Workspace& work = *main_;
        for (int k = 0; k < count; ++k) {
            const auto row = static_cast<std::uint32_t>(top + k);
            const std::uint32_t strip = row / layout_.rowsPerStrip;
            if (strip != strip_) {
                strip_ = strip;
                countPiece();
            }
            work.messages.clear();
            if (TIFFReadScanline(work.tiff.get(), work.pieces[0].data(), row, 0) < 0) {
                strip_ = UINT32_MAX;
                failPiece(work, strip);
            }
            convert(work, 0, 0, layout_.width, dest + stride * static_cast<std::size_t>(k));
        }
    }

    void readTiles(int top, int count, unsigned char* dest, std::size_t stride) {
        const std::uint32_t tw = layout_.tileWidth;
        const std::uint32_t th = layout_.tileHeight;
        const auto bottom = static_cast<std::uint32_t>(top + count);  // one past the band
        const auto across = static_cast<std::uint32_t>(layout_.width);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> tiles;  // their top-left corners
        for (std::uint32_t y = static_cast<std::uint32_t>(top) / th * th; y < bottom; y += th) {
            for (std::uint32_t x = 0; x < across; x += tw) tiles.emplace_back(x, y);
        }
        inParallel(static_cast<int>(tiles.size()), [&](Workspace* work, int k) {
            const auto [x, y] = tiles[static_cast<std::size_t>(k)];
            Workspace& into = work ? *work : *main_;
            for (int p = 0; p < planes_; ++p) {
                const std::uint32_t tile =
                    TIFFComputeTile(into.tiff.get(), x, y, 0, static_cast<std::uint16_t>(p));
                std::vector<unsigned char>& piece = into.pieces[static_cast<std::size_t>(p)];
                std::fill(piece.begin(), piece.end(), 0);  // as for strips
                into.messages.clear();
                const tmsize_t got = TIFFReadEncodedTile(into.tiff.get(), tile, piece.data(),
                                                         static_cast<tmsize_t>(piece.size()));
                if (got < 0) failPiece(into, tile);
                countPiece();
            }
            const int wide = static_cast<int>(std::min(tw, across - x));
            const std::uint32_t first = std::max(y, static_cast<std::uint32_t>(top));
            const std::uint32_t last = std::min(y + th, bottom);
            for (std::uint32_t row = first; row < last; ++row) {
                unsigned char* out = dest + stride * (row - static_cast<std::uint32_t>(top)) +
                                     std::size_t{x} * BytesPerPixel(out_);
                convert(into, static_cast<int>(row - y), 0, wide, out);
            }
        });
    }

    // Runs task(work, 0) .. task(work, count - 1): on the crew's threads when decodeInParallel
    // gave them and there are two pieces or more, each task with a workspace of its own; otherwise
    // in order on this thread with `work` null (the main workspace). The failure of the first piece
    // that fails is thrown, as reading them in order would throw it, and the pieces after it are
    // left undone where they have not started.
    void inParallel(int count, const std::function<void(Workspace*, int)>& task) {
        if (!run_ || count < 2) {
            for (int k = 0; k < count; ++k) task(nullptr, k);
            return;
        }
        std::mutex lock;
        int failedAt = INT_MAX;
        std::exception_ptr failure;
        run_(count, [&](int k) {
            {
                const std::lock_guard<std::mutex> guard(lock);
                if (k > failedAt) return;
            }
            std::unique_ptr<Workspace> work;
            try {
                work = takeWorkspace();
                task(work.get(), k);
            } catch (...) {
                const std::lock_guard<std::mutex> guard(lock);
                if (k < failedAt) {
                    failedAt = k;
                    failure = std::current_exception();
                }
            }
            if (work) giveBack(std::move(work));
        });
        if (failure) std::rethrow_exception(failure);
    }

    // A workspace no thread is using, or a new one with a handle of its own on the same
    // descriptor: as many are made as threads decode at once.
    std::unique_ptr<Workspace> takeWorkspace() {
        {
            const std::lock_guard<std::mutex> guard(spareLock_);
            if (!spare_.empty()) {
                std::unique_ptr<Workspace> work = std::move(spare_.back());
                spare_.pop_back();
                return work;
            }
        }
        auto work = std::make_unique<Workspace>(path_);
        work->tiff = OpenTiff(path_, fd_, work->messages);
        SelectDirectory(path_, work->tiff.get(), directory_, work->messages);
        (void)Describe(work->tiff.get());  // what it sets on the handle (JPEG's colour mode)
        allocate(*work);
        return work;
    }

    void giveBack(std::unique_ptr<Workspace> work) {
        const std::lock_guard<std::mutex> guard(spareLock_);
        spare_.push_back(std::move(work));
    }

    // Converts `count` pixels of line `line` of the current pieces (a strip's row is line 0),
    // from pixel `from` on, to BGR.
    void convert(Workspace& work, int line, int from, int count, unsigned char* out) const {
        const std::size_t lineBytes = lineBytes_;
        const unsigned char* in =
            work.pieces[0].data() + lineBytes * static_cast<std::size_t>(line);
        if (layout_.bits < 8) {
            convertPacked(in, from, count, out);
            return;
        }
        const int sampleBytes = layout_.bits / 8;
        const int samples = layout_.samples;
        in += static_cast<std::size_t>(from) * samples * sampleBytes;
        if (layout_.planar || layout_.whiteIsZero) {
            unsigned char* mixed = work.interleaved.data();
            if (layout_.planar) {
                const std::size_t planeLine = lineBytes * static_cast<std::size_t>(line);
                for (int p = 0; p < samples; ++p) {
                    const unsigned char* plane =
                        work.pieces[p].data() + planeLine + std::size_t(from) * sampleBytes;
                    for (int x = 0; x < count; ++x) {
                        std::memcpy(mixed + (std::size_t(x) * samples + p) * sampleBytes,
                                    plane + std::size_t(x) * sampleBytes, sampleBytes);
                    }
                }
            } else {
                std::memcpy(mixed, in, std::size_t(count) * samples * sampleBytes);
            }
            if (layout_.whiteIsZero) invertGrey(mixed, count);
            in = mixed;
        }
        if (layout_.palette) {
            for (int x = 0; x < count; ++x, out += 3) putColour(layout_.colours[in[x]], out);
            return;
        }
        if (layout_.cmyk) {
            cmykToSrgb_->convertCmyk(in, count, out);
            return;
        }
        ConvertRowTo(in, count, layout_.samplesOut, out_, background_, out);
    }

    // The grey sample of each pixel turned from white-is-zero to black-is-zero.
    void invertGrey(unsigned char* samples, int count) const {
        const int step = layout_.samples;
        if (layout_.bits == 16) {
            auto* wide = reinterpret_cast<std::uint16_t*>(samples);
            for (int x = 0; x < count; ++x) wide[std::size_t(x) * step] ^= 0xFFFF;
        } else {
            for (int x = 0; x < count; ++x) samples[std::size_t(x) * step] ^= 0xFF;
        }
    }

    // Grey or palette pixels of 1, 2 or 4 bits, the first pixel in the high bits of a byte;
    // grey widened to 8 bits, into Grey8 or BGR.
    void convertPacked(const unsigned char* in, int from, int count, unsigned char* out) const {
        const int bits = layout_.bits;
        const unsigned top = (1u << bits) - 1;
        const std::size_t step = BytesPerPixel(out_);
        for (int x = from; x < from + count; ++x, out += step) {
            const std::size_t bit = std::size_t(x) * bits;
            unsigned v = (in[bit / 8] >> (8 - bits - bit % 8)) & top;
            if (layout_.palette) {
                putColour(layout_.colours[v], out);
                continue;
            }
            if (layout_.whiteIsZero) v = top - v;
            const auto level = static_cast<unsigned char>(v * 255 / top);
            std::memset(out, level, step);
        }
    }

    static void putColour(std::uint32_t rgb, unsigned char* out) {
        out[0] = static_cast<unsigned char>(rgb);
        out[1] = static_cast<unsigned char>(rgb >> 8);
        out[2] = static_cast<unsigned char>(rgb >> 16);
    }

    // A strip or tile that failed: when its bytes (or the directory) reach past the end of
    // the file, the file is truncated, which says more than the library's words about counts
    // of bytes or scanlines.
    [[noreturn]] void failPiece(Workspace& work, std::uint32_t piece) const {
        struct stat info {};
        TIFF* tiff = work.tiff.get();
        const std::uint64_t end =
            TIFFGetStrileOffset(tiff, piece) + TIFFGetStrileByteCount(tiff, piece);
        if (::fstat(fd_, &info) == 0 && end > static_cast<std::uint64_t>(info.st_size)) {
            ThrowUnreadable(path_, TruncatedReason());
        }
        if (ReadRawDirectory(fd_, directory_).truncated) ThrowUnreadable(path_, TruncatedReason());
        ThrowUnreadable(path_, work.messages.take());
    }

    QString path_;
    int fd_;
    std::uint64_t directory_;  // the level's directory, 0 for the first
    FileHandle owned_;         // fd_, once the source has it
    QRgb background_;
    std::int64_t* piecesRead_;
    std::unique_ptr<Workspace> main_;  // the handle opened first, and the strip kept
    Layout layout_;
    std::shared_ptr<const ColourTransform> cmykToSrgb_;  // CMYK pictures
    PixelLayout out_ = PixelLayout::Bgr8;
    int planes_ = 1;
    std::uint64_t pieceSize_ = 0;       // a row, a strip or a tile, of one plane
    std::size_t lineBytes_ = 0;         // a line of a piece, of one plane
    std::uint32_t strip_ = UINT32_MAX;  // the strip held in the main workspace
    RunInParallel run_;
    std::mutex spareLock_;
    std::vector<std::unique_ptr<Workspace>> spare_;  // the threads' workspaces not in use
};

}  // namespace

TiffInfo ProbeTiff(const QString& path, int fd, std::uint64_t directory) {
    Messages messages(path);
    const TiffPtr tiff = OpenTiff(path, fd, messages);
    SelectDirectory(path, tiff.get(), directory, messages);
    CheckTables(tiff.get(), path);
    const Layout layout = Describe(tiff.get());
    TiffInfo info;
    info.width = layout.width;
    info.height = layout.height;
    info.bitsPerSample = layout.bits;
    info.floating = Field<std::uint16_t>(tiff.get(), TIFFTAG_SAMPLEFORMAT) == SAMPLEFORMAT_IEEEFP;
    info.streamable = layout.whyNot.isEmpty();
    info.notStreamable = layout.whyNot;
    info.native = NativeOf(layout);
    info.cmyk = layout.cmyk;
    info.profile = ProfileOf(tiff.get());
    info.orientation = Field<std::uint16_t>(tiff.get(), TIFFTAG_ORIENTATION);
    if (info.orientation < 1 || info.orientation > 8) info.orientation = 1;
    if (info.streamable) {
        // The pieces of every plane, and for tiles the run of rows the bands keep (at up to 8
        // bytes a pixel).
        const std::uint64_t planes = layout.planar ? static_cast<std::uint64_t>(layout.samples) : 1;
        const std::uint64_t piece = layout.tiled         ? TIFFTileSize64(tiff.get())
                                    : layout.wholeStrips ? TIFFStripSize64(tiff.get())
                                                         : TIFFScanlineSize64(tiff.get());
        info.pieceBytes = piece * planes;
        if (layout.tiled) {
            info.pieceBytes +=
                std::uint64_t{layout.tileHeight} * static_cast<std::uint64_t>(layout.width) * 8;
        }
    }
    return info;
}

TiffInfo ProbeTiff(const QString& path) {
    const FileHandle file(OpenRegularFile(path));
    return ProbeTiff(path, file.get());
}

void CheckTiffPieces(const QString& path, int fd) {
    Messages messages(path);
    const TiffPtr tiff = OpenTiff(path, fd, messages);
    CheckPiecesInFile(tiff.get(), path);
}

std::unique_ptr<BandSource> OpenTiffBands(const QString& path, FileHandle& file, QRgb background,
                                          std::int64_t* piecesRead, PixelLayout keep, bool grey) {
    return OpenTiffLevelBands(path, file, 0, background, keep, grey, piecesRead);
}

std::unique_ptr<BandSource> OpenTiffLevelBands(const QString& path, FileHandle& file,
                                               std::uint64_t directory, QRgb background,
                                               PixelLayout keep, bool grey,
                                               std::int64_t* piecesRead) {
    auto source = std::make_unique<TiffBands>(path, file.get(), background, piecesRead, keep, grey,
                                              directory);
    source->adopt(file);
    return source;
}

std::vector<TiffLevel> ListTiffLevels(const QString& path, int fd, TiffResolution* resolution) {
    Messages messages(path);
    const TiffPtr tiff = OpenTiff(path, fd, messages);
    TIFF* t = tiff.get();
    const auto size = [t](std::uint64_t directory) {
        std::uint32_t width = 0, height = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
        return TiffLevel{static_cast<int>(std::min<std::uint32_t>(width, INT32_MAX)),
                         static_cast<int>(std::min<std::uint32_t>(height, INT32_MAX)), directory};
    };
    std::vector<TiffLevel> levels{size(TIFFCurrentDirOffset(t))};
    if (resolution) {
        float x = 0, y = 0;
        const std::uint16_t unit = Field<std::uint16_t>(t, TIFFTAG_RESOLUTIONUNIT);
        if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &y) &&
            x > 0 && y > 0 && (unit == RESUNIT_CENTIMETER || unit == RESUNIT_INCH)) {
            const double micronsPerUnit = unit == RESUNIT_CENTIMETER ? 1e4 : 25.4e3;
            resolution->mppX = micronsPerUnit / x;
            resolution->mppY = micronsPerUnit / y;
        }
        const auto text = [t](ttag_t tag) {
            const char* value = nullptr;
            return TIFFGetField(t, tag, &value) && value ? QByteArray(value) : QByteArray();
        };
        const QByteArray description = text(TIFFTAG_IMAGEDESCRIPTION).trimmed();
        // An OME-TIFF gives its pixel size in its OME-XML (in microns unless it says otherwise)
        // rather than in the resolution tags.
        if (!resolution->mppX && description.contains("<OME")) {
            const auto size = [&](const char* axis) -> std::optional<double> {
                const QRegularExpression value(
                    QStringLiteral("PhysicalSize%1=\"([0-9.eE+-]+)\"").arg(QLatin1String(axis)));
                const QRegularExpression unit(
                    QStringLiteral("PhysicalSize%1Unit=\"([^\"]*)\"").arg(QLatin1String(axis)));
                const QString xml = QString::fromUtf8(description);
                const QRegularExpressionMatch found = value.match(xml);
                const QRegularExpressionMatch unitFound = unit.match(xml);
                if (!found.hasMatch()) return std::nullopt;
                if (unitFound.hasMatch() && unitFound.captured(1) != u"\u00b5m" &&
                    unitFound.captured(1) != u"um") {
                    return std::nullopt;
                }
                bool ok = false;
                const double microns = found.captured(1).toDouble(&ok);
                if (!ok || !(microns > 0) || !std::isfinite(microns)) return std::nullopt;
                return microns;
            };
            resolution->mppX = size("X");
            resolution->mppY = size("Y");
            if (!resolution->mppX || !resolution->mppY) resolution->mppX = resolution->mppY = {};
        }
        const RawDirectory raw = ReadRawDirectory(fd, TIFFCurrentDirOffset(t));
        constexpr std::uint16_t kHamamatsuTag = 65420;
        resolution->vendorMarks = description.startsWith("Aperio") ||
                                  description.startsWith("<?xml") ||
                                  text(TIFFTAG_SOFTWARE).startsWith("MedScan") ||
                                  raw.find(TIFFTAG_XMLPACKET) || raw.find(kHamamatsuTag);
    }
    // The first picture's SubIFDs (OME-TIFF's levels), then the reduced-resolution pictures
    // (NewSubfileType bit 0) that follow it in the file; a directory the library refuses ends
    // the list, and so does a hostile file's endless chain.
    constexpr std::size_t kMostLevels = 64;
    std::vector<std::uint64_t> subs;
    {
        std::uint16_t count = 0;
        std::uint64_t* offsets = nullptr;
        if (TIFFGetField(t, TIFFTAG_SUBIFD, &count, &offsets) && offsets) {
            subs.assign(offsets, offsets + std::min<std::size_t>(count, kMostLevels));
        }
    }
    std::vector<std::uint64_t> pages;
    // A multi-page TIFF's pages are walked no further than this.
    constexpr int kMostPages = 1024;
    for (int page = 1; page < kMostPages && pages.size() < kMostLevels && TIFFReadDirectory(t);
         ++page) {
        if (Field<std::uint32_t>(t, TIFFTAG_SUBFILETYPE) & FILETYPE_REDUCEDIMAGE) {
            pages.push_back(TIFFCurrentDirOffset(t));
        }
    }
    for (const std::vector<std::uint64_t>* list : {&subs, &pages}) {
        for (const std::uint64_t directory : *list) {
            if (levels.size() >= kMostLevels) break;
            if (directory == 0 || !TIFFSetSubDirectory(t, directory)) continue;
            const TiffLevel level = size(directory);
            if (level.width > 0 && level.height > 0) levels.push_back(level);
        }
    }
    // Finest first; a level no smaller than the first is no level of it.
    std::stable_sort(levels.begin() + 1, levels.end(), [](const TiffLevel& a, const TiffLevel& b) {
        return std::int64_t{a.width} * a.height > std::int64_t{b.width} * b.height;
    });
    levels.erase(std::remove_if(levels.begin() + 1, levels.end(),
                                [&](const TiffLevel& l) {
                                    return l.width >= levels.front().width &&
                                           l.height >= levels.front().height;
                                }),
                 levels.end());
    return levels;
}

std::unique_ptr<BandSource> OpenTiffBands(const QString& path, QRgb background,
                                          std::int64_t* piecesRead, PixelLayout keep, bool grey) {
    FileHandle file(OpenRegularFile(path));
    return OpenTiffBands(path, file, background, piecesRead, keep, grey);
}

}  // namespace parketon::engine
