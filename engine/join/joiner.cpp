#include "engine/join/joiner.h"

#include "engine/codecs/bmp.h"
#include "engine/codecs/quietlibraries.h"
#include "engine/codecs/tileencoder.h"
#include "engine/codecs/wholefile.h"
#include "engine/manifest/manifest.h"
#include "engine/output/archivereader.h"
#include "engine/output/archivesink.h"
#include "engine/output/tilefile.h"
#include "engine/pixels/blank.h"
#include "engine/plan/tilenames.h"
#include "engine/sources/alignedbands.h"
#include "engine/sources/sourcesupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>

namespace parketon::engine {

namespace {

// A pixel of `layout` as #rrggbb, #rrggbbaa, or with four hex digits a sample when 16-bit; a
// grey pixel as the colour it stands for.
QString HexOf(const unsigned char* pixel, PixelLayout layout) {
    const int channels = HasAlpha(layout) ? 4 : 3;
    const bool grey = IsGrey(layout);
    QString text = QStringLiteral("#");
    for (int c = 0; c < channels; ++c) {
        // The sample shown: grey and alpha; else R, G, B, A (B, G, R, A bytes at 8 bits).
        const int at = grey ? (c < 3 ? 0 : 1) : IsWide(layout) || c == 3 ? c : 2 - c;
        if (IsWide(layout)) {
            std::uint16_t v;
            std::memcpy(&v, pixel + 2 * at, 2);
            text += QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0'));
        } else {
            text += QStringLiteral("%1").arg(pixel[at], 2, 16, QLatin1Char('0'));
        }
    }
    return text;
}

// The first of `count` pixels of `layout` where a and b differ by more than `tolerance`
// levels of 8 bits in a sample, or -1.
int FirstDifferenceIn(const unsigned char* a, const unsigned char* b, int count, PixelLayout layout,
                      int tolerance) {
    const std::size_t bpp = BytesPerPixel(layout);
    if (tolerance <= 0) {
        if (std::memcmp(a, b, bpp * static_cast<std::size_t>(count)) == 0) return -1;
        for (int x = 0; x < count; ++x) {
            if (std::memcmp(a + bpp * x, b + bpp * x, bpp) != 0) return x;
        }
        return -1;
    }
    const bool wide = IsWide(layout);
    const int within = tolerance * (wide ? 257 : 1);
    const std::size_t samples = wide ? bpp / 2 : bpp;
    for (int x = 0; x < count; ++x) {
        for (std::size_t c = 0; c < samples; ++c) {
            int va, vb;
            if (wide) {
                std::uint16_t ua, ub;
                std::memcpy(&ua, a + bpp * x + 2 * c, 2);
                std::memcpy(&ub, b + bpp * x + 2 * c, 2);
                va = ua;
                vb = ub;
            } else {
                va = a[bpp * x + c];
                vb = b[bpp * x + c];
            }
            if (std::abs(va - vb) > within) return x;
        }
    }
    return -1;
}

// The largest tile taken from an archive: a bound against a damaged or hostile entry header.
constexpr std::size_t kMostArchiveTileBytes = std::size_t{1} << 31;

// The tiles of an archive, read forward in the order they are stored. A tile asked for is
// looked up among those read past already, else read towards; the entries read past on the
// way are kept until asked for. The joiner goes row by row, the order the cutter stores the
// tiles in, so for an archive the cutter wrote nothing is kept.
class ArchiveTiles {
public:
    // `prefix`: the archive's path followed by "/", which begins every tile path of its set.
    // `keep`, when given, says which of the entries read past may be asked for later; the
    // others are not kept.
    ArchiveTiles(const QString& archive, QString prefix,
                 std::function<bool(const std::string&)> keep = {})
        : reader_(archive), prefix_(std::move(prefix)), keep_(std::move(keep)) {}

    std::vector<std::uint8_t> take(const QString& path) {
        if (!path.startsWith(prefix_)) throw FileOpenError(path, ENOENT);
        const std::string entry = QFile::encodeName(path.mid(prefix_.size())).toStdString();
        if (const auto early = early_.find(entry); early != early_.end()) {
            std::vector<std::uint8_t> bytes = std::move(early->second);
            early_.erase(early);
            return bytes;
        }
        while (reader_.next()) {
            if (reader_.entryPath() == entry) return reader_.readAll(kMostArchiveTileBytes);
            if (!StoredInArchive(reader_.entryPath())) continue;  // text: no tile
            if (keep_ && !keep_(reader_.entryPath())) continue;
            early_[reader_.entryPath()] = reader_.readAll(kMostArchiveTileBytes);
        }
        throw FileOpenError(path, ENOENT);
    }

private:
    ArchiveReader reader_;
    QString prefix_;
    std::function<bool(const std::string&)> keep_;
    std::map<std::string, std::vector<std::uint8_t>> early_;
};

// One tile file's pixels, rows top-down as BGR. A 24-bit BMP of the expected size (what the
// cutter writes) is read with one read() and used in place; anything else is decoded by Qt.
// The tiles of an archive come from the archive.
class TileReader {
public:
    // `layout`: the rows' layout; tiles are converted to it. In Bgr8, a tile with alpha is
    // laid over the tiles' background and 16-bit samples are rounded, as the cutter reduces.
    explicit TileReader(const TileSet& tiles, PixelLayout layout = PixelLayout::Bgr8,
                        std::function<bool(const std::string&)> keep = {})
        : layout_(layout), background_(tiles.background), shards_(tiles.shards) {
        if (!tiles.archive.isEmpty()) {
            archive_ = std::make_unique<ArchiveTiles>(tiles.archive, tiles.archive + u'/',
                                                      std::move(keep));
        }
    }

    void read(const QString& path, int width, int height) {
        if (archive_) {
            bytes_ = archive_->take(path);
            use(path, width, height);
            return;
        }
        if (shards_) {
            // A member of a shard: each shard read forward once, as its samples come.
            const QString shard = path.left(path.lastIndexOf(u'/'));
            std::unique_ptr<ArchiveTiles>& tiles = shardTiles_[shard];
            if (!tiles) tiles = std::make_unique<ArchiveTiles>(shard, shard + u'/');
            bytes_ = tiles->take(path);
            use(path, width, height);
            return;
        }
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw FileOpenError(path, errno);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
            ::close(fd);
            throw FileOpenError(path, error);
        }
        const auto size = static_cast<std::size_t>(st.st_size);
        bytes_.resize(size);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(fd, bytes_.data() + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (got != size)
            throw EInvalidGraphic(QStringLiteral("Tile \"%1\" cannot be read").arg(path));
        use(path, width, height);
    }

    const unsigned char* row(int y) const { return pixels_ + stride_ * y; }

private:
    // Points the rows at the tile's bytes, decoding them unless they are a plain BMP.
    void use(const QString& path, int width, int height) {
        // A decoder may make up what a cut-off file lacks (black rows, grey blocks): a tile
        // that ends early is refused before it is decoded.
        if (EndsEarly(bytes_)) {
            throw EInvalidGraphic(QStringLiteral("Tile \"%1\" is truncated: its %2 bytes end "
                                                 "before its picture does")
                                      .arg(QFileInfo(path).absoluteFilePath())
                                      .arg(bytes_.size()));
        }
        if (plainBmp(width, height)) return;
        if (bytes_.size() > INT_MAX) {
            throw EInvalidGraphic(QStringLiteral("Tile \"%1\" is not a picture that can be read")
                                      .arg(QFileInfo(path).absoluteFilePath()));
        }
        {
            const QuietStandardError quiet;
            image_ = QImage::fromData(bytes_.data(), static_cast<int>(bytes_.size()));
        }
        if (image_.isNull()) {
            throw EInvalidGraphic(QStringLiteral("Tile \"%1\" is not a picture that can be read")
                                      .arg(QFileInfo(path).absoluteFilePath()));
        }
        checkSize(path, image_.width(), image_.height(), width, height);
        const bool wide = image_.depth() == 64 || image_.format() == QImage::Format_Grayscale16;
        if (layout_ != PixelLayout::Bgr8) {
            useDeep(path);
        } else if (image_.hasAlphaChannel() || wide) {
            reduce(wide);
        } else {
            image_ = image_.convertToFormat(QImage::Format_BGR888);
            pixels_ = image_.constBits();
            stride_ = static_cast<std::ptrdiff_t>(image_.bytesPerLine());
        }
    }

    // Rows in a layout deeper than BGR: Qt's ARGB32 (B, G, R, A bytes on a little-endian
    // machine) or RGBA64, straight alpha; a tile of less depth is widened, and so differs
    // from a picture that has more.
    void useDeep(const QString& path) {
        static_assert(std::endian::native == std::endian::little, "ARGB32 words as B, G, R, A");
        if (IsGrey(layout_)) {
            useGrey(path);
            return;
        }
        const bool eight = layout_ == PixelLayout::Bgra8;
        image_ = image_.convertToFormat(eight ? QImage::Format_ARGB32 : QImage::Format_RGBA64);
        if (image_.isNull()) throw EOutOfResources(QStringLiteral("Out of system resources"));
        if (layout_ != PixelLayout::Rgb16) {
            pixels_ = image_.constBits();
            stride_ = static_cast<std::ptrdiff_t>(image_.bytesPerLine());
            return;
        }
        const auto width = static_cast<std::size_t>(image_.width());
        reduced_.resize(width * 6 * static_cast<std::size_t>(image_.height()));
        for (int y = 0; y < image_.height(); ++y) {
            const uchar* in = image_.constScanLine(y);
            unsigned char* out = reduced_.data() + width * 6 * static_cast<std::size_t>(y);
            for (std::size_t x = 0; x < width; ++x) std::memcpy(out + 6 * x, in + 8 * x, 6);
        }
        pixels_ = reduced_.data();
        stride_ = static_cast<std::ptrdiff_t>(width * 6);
    }

    // Rows of a grey layout from a grey tile (Qt gives grey and alpha as colour): the grey,
    // and the alpha where the layout has it, else laid over the background's grey as the
    // cutter lays it. A pixel that is not grey cannot be held and fails the tile.
    void useGrey(const QString& path) {
        const bool wide = IsWide(layout_);
        image_ = image_.convertToFormat(wide ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
        if (image_.isNull()) throw EOutOfResources(QStringLiteral("Out of system resources"));
        const std::size_t bpp = BytesPerPixel(layout_);
        const auto width = static_cast<std::size_t>(image_.width());
        reduced_.resize(width * bpp * static_cast<std::size_t>(image_.height()));
        const std::uint64_t full = wide ? 65535 : 255;
        const std::uint64_t bg = std::uint64_t{GreyLevel(background_)} * (wide ? 257 : 1);
        for (int y = 0; y < image_.height(); ++y) {
            const uchar* line = image_.constScanLine(y);
            unsigned char* out = reduced_.data() + width * bpp * static_cast<std::size_t>(y);
            for (std::size_t x = 0; x < width; ++x, out += bpp) {
                std::uint64_t r, g, b, a;
                if (wide) {
                    std::uint16_t v[4];
                    std::memcpy(v, line + 8 * x, 8);
                    r = v[0], g = v[1], b = v[2], a = v[3];
                } else {
                    b = line[4 * x], g = line[4 * x + 1], r = line[4 * x + 2], a = line[4 * x + 3];
                }
                if (r != g || g != b) {
                    throw EInvalidGraphic(
                        QStringLiteral("Tile \"%1\" is in colour at its pixel (%2, %3), where "
                                       "the tiles are grey")
                            .arg(QFileInfo(path).absoluteFilePath())
                            .arg(x)
                            .arg(y));
                }
                if (!HasAlpha(layout_)) g = (g * a + bg * (full - a) + full / 2) / full;
                if (wide) {
                    const std::uint16_t samples[2] = {std::uint16_t(g), std::uint16_t(a)};
                    std::memcpy(out, samples, bpp);
                } else {
                    out[0] = static_cast<unsigned char>(g);
                    if (bpp == 2) out[1] = static_cast<unsigned char>(a);
                }
            }
        }
        pixels_ = reduced_.data();
        stride_ = static_cast<std::ptrdiff_t>(width * bpp);
    }

    // A tile with alpha or 16-bit samples made BGR the way the cutter makes a picture BGR.
    void reduce(bool wide) {
        image_ = image_.convertToFormat(wide ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
        if (image_.isNull()) throw EOutOfResources(QStringLiteral("Out of system resources"));
        SampleLayout samples;
        samples.samplesPerPixel = 4;
        samples.bits = wide ? 16 : 8;
        samples.alpha = SampleLayout::Alpha::Straight;
        const auto rowBytes = static_cast<std::size_t>(image_.width()) * 3;
        reduced_.resize(rowBytes * static_cast<std::size_t>(image_.height()));
        for (int y = 0; y < image_.height(); ++y) {
            ConvertRow(image_.constScanLine(y), image_.width(), samples, background_,
                       reduced_.data() + rowBytes * static_cast<std::size_t>(y));
        }
        pixels_ = reduced_.data();
        stride_ = static_cast<std::ptrdiff_t>(rowBytes);
    }

    // Whether the file is an uncompressed 24-bit BMP of the size the tile should have; then
    // its rows are used where they lie.
    bool plainBmp(int width, int height) {
        const auto expected =
            BmpFileSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        if (bytes_.size() != expected || bytes_.size() < kBmpHeaderSize) return false;
        const std::optional<BmpHeader> header = DecodeBmpHeader(bytes_);
        if (!header || header->pixelOffset != kBmpHeaderSize || header->infoSize != 40 ||
            header->planes != 1 || header->bitsPerPixel != 24 || header->compression != 0 ||
            header->width != width) {
            return false;
        }
        const std::int64_t storedHeight = header->height;
        const unsigned char* h = bytes_.data();
        const auto rowStride =
            static_cast<std::ptrdiff_t>(BmpRowStride(static_cast<std::uint32_t>(width)));
        if (storedHeight == height) {  // bottom-up: the top row is stored last
            pixels_ = h + kBmpHeaderSize + rowStride * (height - 1);
            stride_ = -rowStride;
            return true;
        }
        if (storedHeight == -height) {
            pixels_ = h + kBmpHeaderSize;
            stride_ = rowStride;
            return true;
        }
        return false;
    }

    static void checkSize(const QString& path, int width, int height, int wantWidth,
                          int wantHeight) {
        if (width != wantWidth || height != wantHeight) {
            throw EInvalidGraphic(QStringLiteral("Tile \"%1\" is %2 x %3 pixels, not %4 x %5")
                                      .arg(QFileInfo(path).absoluteFilePath())
                                      .arg(width)
                                      .arg(height)
                                      .arg(wantWidth)
                                      .arg(wantHeight));
        }
    }

    PixelLayout layout_;
    QRgb background_;
    std::unique_ptr<ArchiveTiles> archive_;
    bool shards_ = false;
    std::map<QString, std::unique_ptr<ArchiveTiles>> shardTiles_;
    std::vector<unsigned char> bytes_;
    std::vector<unsigned char> reduced_;  // rows made here rather than by Qt
    QImage image_;
    const unsigned char* pixels_ = nullptr;
    std::ptrdiff_t stride_ = 0;
};

std::vector<unsigned char> BackgroundRow(QRgb background, int width, PixelLayout layout) {
    const std::size_t bpp = BytesPerPixel(layout);
    const std::array<std::uint8_t, 8> pixel = BackgroundPixel(layout, background);
    std::vector<unsigned char> row(static_cast<std::size_t>(std::max(width, 1)) * bpp);
    for (std::size_t k = 0; k < row.size(); k += bpp)
        std::memcpy(row.data() + k, pixel.data(), bpp);
    return row;
}

QString FileOf(const TileSet& tiles, const TileInfo& tile) {
    QString file = tiles.fileOf(tile);
    if (file.isEmpty()) {
        throw EFOpenError(QStringLiteral("Tile column %1, row %2 is in none of the manifests")
                              .arg(tile.col)
                              .arg(tile.row));
    }
    return file;
}

// Where the rebuilt picture's rows go, a band at a time, top to bottom.
class PictureSink {
public:
    virtual ~PictureSink() = default;
    virtual void write(const unsigned char* rows, std::size_t stride, int top, int count) = 0;
    virtual void commit() = 0;
};

// A 24-bit BMP written as the bands come: each band's rows go straight from the band to where
// a bottom-up file keeps them, last row first, so only the band is ever in memory.
class BmpSink : public PictureSink {
public:
    BmpSink(const QString& path, int width, int height)
        : file_((CheckSize(width, height), path)),
          rowBytes_(static_cast<std::size_t>(width) * 3),
          height_(height),
          rowStride_(BmpRowStride(static_cast<std::uint32_t>(width))) {
        std::uint8_t header[kBmpHeaderSize];
        WriteBmpHeader(header, width, height);
        std::vector<iovec> pieces{{header, sizeof header}};
        file_.write(pieces, 0);
    }

    void write(const unsigned char* rows, std::size_t stride, int top, int count) override {
        pieces_.clear();
        const std::size_t padding = rowStride_ - rowBytes_;
        for (int k = count - 1; k >= 0; --k) {
            pieces_.push_back(
                {const_cast<unsigned char*>(rows) + stride * static_cast<std::size_t>(k),
                 rowBytes_});
            if (padding > 0) pieces_.push_back({zeros_, padding});
        }
        file_.write(pieces_, kBmpHeaderSize +
                                 rowStride_ * static_cast<std::uint64_t>(height_ - top - count));
    }

    void commit() override { file_.commit(); }

private:
    static void CheckSize(int width, int height) {
        if (!BmpSizeFits(width, height)) {
            throw EOutOfResources(QStringLiteral("A %1 x %2 picture is too large for a BMP file")
                                      .arg(width)
                                      .arg(height));
        }
    }

    ReplacingFile file_;
    std::size_t rowBytes_;
    int height_;
    std::uint64_t rowStride_;
    std::vector<iovec> pieces_;
    unsigned char zeros_[3] = {0, 0, 0};
};

// PNG, JPEG and WebP: the whole picture in memory, then the tile encoder the cutter uses,
// with the same settings, into a file that replaces the target only once complete.
class EncodedSink : public PictureSink {
public:
    EncodedSink(const QString& path, int width, int height, TileFormat format,
                const EncoderSettings& settings, PixelLayout layout)
        : path_(path),
          width_(width),
          height_(height),
          layout_(layout),
          rowBytes_(static_cast<std::size_t>(width) * BytesPerPixel(layout)),
          encoder_(format, settings) {
        if (QFileInfo(path).isDir()) throw FileCreateError(path, EISDIR);
        try {
            pixels_.resize(rowBytes_ * static_cast<std::size_t>(height));
        } catch (const std::bad_alloc&) {
            throw EOutOfResources(QStringLiteral("Out of system resources"));
        }
    }

    void write(const unsigned char* rows, std::size_t stride, int top, int count) override {
        for (int k = 0; k < count; ++k) {
            std::memcpy(pixels_.data() + rowBytes_ * static_cast<std::size_t>(top + k),
                        rows + stride * static_cast<std::size_t>(k), rowBytes_);
        }
    }

    void commit() override {
        const std::span<const std::uint8_t> bytes = encoder_.encodeDeep(
            {pixels_.data(), width_, height_, static_cast<std::ptrdiff_t>(rowBytes_), layout_});
        ReplacingFile file(path_);
        std::vector<iovec> pieces{{const_cast<std::uint8_t*>(bytes.data()), bytes.size()}};
        file.write(pieces, 0);
        file.commit();
    }

private:
    QString path_;
    int width_;
    int height_;
    PixelLayout layout_;
    std::size_t rowBytes_;
    TileEncoder encoder_;
    std::vector<unsigned char> pixels_;
};

// Any other format: the whole picture in memory, then Qt's writer for the extension.
class ImageSink : public PictureSink {
public:
    ImageSink(const QString& path, int width, int height)
        : path_(path), image_(width, height, QImage::Format_BGR888) {
        if (image_.isNull()) throw EOutOfResources(QStringLiteral("Out of system resources"));
        if (QFileInfo(path).isDir()) throw FileCreateError(path, EISDIR);
    }

    void write(const unsigned char* rows, std::size_t stride, int top, int count) override {
        const auto rowBytes = static_cast<std::size_t>(image_.width()) * 3;
        for (int k = 0; k < count; ++k) {
            std::memcpy(image_.scanLine(top + k), rows + stride * static_cast<std::size_t>(k),
                        rowBytes);
        }
    }

    void commit() override {
        QSaveFile file(path_);
        errno = 0;
        if (!file.open(QIODevice::WriteOnly))
            throw FileCreateError(path_, errno != 0 ? errno : EACCES);
        QImageWriter writer(&file, QFileInfo(path_).suffix().toLower().toLatin1());
        // Neither keeps an errno of its own: the one the failed write left is the cause.
        errno = 0;
        if (!writer.write(image_) || !file.commit()) throw EWriteError(path_, errno ? errno : EIO);
    }

private:
    QString path_;
    QImage image_;
};

}  // namespace

QStringList UnlistedTileFiles(const TileSet& tiles, int most) {
    // The names each folder should hold, rendered once, and the templates that fill it.
    std::map<QString, QSet<QString>> listed;                    // by folder
    std::map<QString, std::vector<const NameTemplate*>> names;  // by folder
    for (std::size_t s = 0; s < tiles.folders.size(); ++s) {
        names[tiles.folders[s]].push_back(&tiles.names[s]);
        listed[tiles.folders[s]];
    }
    const CutPlan& plan = tiles.plan;
    for (int c = 0; c < plan.columns; ++c) {
        for (int r = 0; r < plan.rows; ++r) {
            const QString file = tiles.fileOf(PlanTile(plan, c, r));
            if (file.isEmpty()) continue;
            const qsizetype slash = file.lastIndexOf(u'/');
            listed[file.left(slash + 1)].insert(file.mid(slash + 1));
        }
    }
    // A file the cut's template could have named, not listed: a tile of no manifest. Other
    // files (another picture's tiles in a shared folder, notes, leftovers) are not the cut's.
    QStringList unlisted;
    for (const auto& [folder, known] : listed) {
        const std::vector<const NameTemplate*>& templates = names[folder];
        for (const QString& name :
             QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
            if (known.contains(name)) continue;
            if (std::none_of(templates.cbegin(), templates.cend(),
                             [&](const NameTemplate* t) { return t->couldName(name); })) {
                continue;
            }
            unlisted << folder + name;
            if (unlisted.size() >= most) return unlisted;
        }
    }
    return unlisted;
}

bool CanWritePicture(const QString& extension) {
    if (TileFormatNamed(extension)) return true;
    const QByteArray lower = extension.toLower().toLatin1();
    return !lower.isEmpty() && QImageWriter::supportedImageFormats().contains(lower);
}

QString TileSet::fileOf(const TileInfo& tile) const {
    const auto at = static_cast<std::size_t>(tile.index);
    if (at >= share.size() || share[at] == 0) return {};
    const std::size_t from = share[at] - 1u;
    const auto other = renamed.constFind(tile.index);
    return folders[from] +
           (other != renamed.cend()
                ? *other
                : names[from].render({tile.col, tile.row, tile.x, tile.y, tile.index}));
}

namespace {

using ManifestReaderFn = std::function<Manifest(const QString& path, const ManifestTileFn& onTile)>;

TileSet TilesFromRead(const QStringList& manifests, const QString& folder,
                      const ManifestReaderFn& readManifest);
void TakeCut(TileSet& set, const Manifest& manifest);

}  // namespace

TileSet TilesFromManifests(const QStringList& manifests, const QString& folder) {
    return TilesFromRead(manifests, folder, [](const QString& path, const ManifestTileFn& onTile) {
        return ReadManifest(path, onTile);
    });
}

TileSet TilesFromArchive(const QString& archive) {
    const QString path = QFileInfo(archive).absoluteFilePath();
    const QString top = path + u'/' + ArchiveTopFolder(path);
    const QString manifest =
        top + u'/' +
        QString::fromLatin1(kArchiveManifestName.data(),
                            static_cast<qsizetype>(kArchiveManifestName.size()));
    TileSet set =
        TilesFromRead({manifest}, top, [&](const QString& name, const ManifestTileFn& onTile) {
            ArchiveReader reader(path);
            if (!reader.find(QFile::encodeName(name.mid(path.size() + 1)).toStdString()))
                throw FileOpenError(name, ENOENT);
            // A manifest lists a few hundred bytes per tile.
            const std::vector<std::uint8_t> text = reader.readAll(std::size_t{1} << 34);
            return ReadManifestBytes(name,
                                     QByteArray(reinterpret_cast<const char*>(text.data()),
                                                static_cast<qsizetype>(text.size())),
                                     onTile);
        });
    set.archive = path;
    return set;
}

TileSet TilesFromShards(const QString& samples, const QString& picture) {
    const QString path = QFileInfo(samples).absoluteFilePath();
    QFile file(path);
    if (QFileInfo(path).isDir()) throw FileOpenError(path, EISDIR);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) throw FileOpenError(path, errno != 0 ? errno : ENOENT);
    const auto bad = [&](const QString& what) {
        throw Error(QStringLiteral("Manifest \"%1\" is not valid: %2").arg(path, what));
    };
    QJsonParseError error;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll(), &error).object();
    if (error.error != QJsonParseError::NoError) bad(error.errorString());
    if (root.value(QStringLiteral("kind")).toString() != u"parketon-shards-v1")
        bad(QStringLiteral("it is no manifest of WebDataset shards"));
    // The picture's entry: the one there is, or the one of that absolute path.
    const QJsonArray pictures = root.value(QStringLiteral("pictures")).toArray();
    QJsonObject entry;
    QString wanted = picture.isEmpty() ? QString() : QFileInfo(picture).absoluteFilePath();
    for (const QJsonValue value : pictures) {
        const QJsonObject manifest = value.toObject().value(QStringLiteral("manifest")).toObject();
        const QString cut = manifest.value(QStringLiteral("picture")).toString();
        if (wanted.isEmpty() ? pictures.size() == 1 : QFileInfo(cut).absoluteFilePath() == wanted)
            entry = value.toObject();
    }
    if (entry.isEmpty()) {
        throw Error(picture.isEmpty()
                        ? QStringLiteral("\"%1\" holds %2 pictures: give the one to verify")
                              .arg(path)
                              .arg(pictures.size())
                        : QStringLiteral("\"%1\" holds no sample of \"%2\"").arg(path, wanted));
    }
    const Manifest cut = ReadManifestBytes(
        path, QJsonDocument(entry.value(QStringLiteral("manifest")).toObject()).toJson());
    TileSet set;
    TakeCut(set, cut);
    set.shards = true;
    set.folders = {QFileInfo(path).absolutePath() + u'/'};
    set.names.emplace_back(cut.nameTemplate);
    const auto index = [&](int col, int row) -> std::size_t {
        if (col < 0 || row < 0 || col >= set.plan.columns || row >= set.plan.rows)
            bad(QStringLiteral("a sample lies outside its picture's grid"));
        return static_cast<std::size_t>(PlanTile(set.plan, col, row).index);
    };
    for (const QJsonValue blank : entry.value(QStringLiteral("blank")).toArray()) {
        const double number = blank.toDouble(-1);
        if (!(number >= 0 && number < static_cast<double>(set.plan.parts())) ||
            std::floor(number) != number) {
            bad(QStringLiteral("a blank tile is off the grid"));
        }
        const auto at = static_cast<std::int64_t>(number);
        set.blank[static_cast<std::size_t>(at)] = true;
        set.share[static_cast<std::size_t>(at)] = 1;
    }
    const QJsonValue name = entry.value(QStringLiteral("picture"));
    for (const QJsonValue value : root.value(QStringLiteral("samples")).toArray()) {
        const QJsonObject sample = value.toObject();
        if (sample.value(QStringLiteral("picture")) != name) continue;
        const QJsonObject window = sample.value(QStringLiteral("window")).toObject();
        const std::size_t at = index(window.value(QStringLiteral("col")).toInt(-1),
                                     window.value(QStringLiteral("row")).toInt(-1));
        const QString shard = sample.value(QStringLiteral("shard")).toString();
        const QString member = sample.value(QStringLiteral("members")).toArray().at(0).toString();
        if (shard.isEmpty() || shard.contains(u'/') || member.isEmpty() || member.contains(u'/'))
            bad(QStringLiteral("a sample names no shard or member"));
        set.share[at] = 1;
        set.renamed.insert(static_cast<std::int64_t>(at), shard + u'/' + member);
    }
    return set;
}

namespace {

// The first manifest read says what the cut was: its plan, background and blank tolerance;
// no tile is known yet.
void TakeCut(TileSet& set, const Manifest& manifest) {
    set.plan = manifest.plan;
    set.background = manifest.background;
    set.format = manifest.format;
    set.blankTolerance = manifest.skipBlank.value_or(0);
    set.masks = manifest.masks;
    set.orientationApplied = manifest.orientationApplied;
    set.srgb = manifest.colour == u"srgb";
    set.share.assign(static_cast<std::size_t>(set.plan.parts()), 0);
    set.blank.assign(static_cast<std::size_t>(set.plan.parts()), false);
    set.sparseTiles.assign(static_cast<std::size_t>(set.plan.parts()), false);
}

TileSet TilesFromRead(const QStringList& manifests, const QString& folder,
                      const ManifestReaderFn& readManifest) {
    if (manifests.size() >= 0xffff) throw Error(QStringLiteral("Too many manifests"));
    TileSet set;
    QString first;
    for (const QString& path : manifests) {
        bool started = false;
        std::uint16_t share = 0;
        const Manifest manifest = readManifest(path, [&](const Manifest& m,
                                                         const ManifestTile& tile) {
            if (!started) {
                started = true;
                if (first.isEmpty()) {
                    first = path;
                    TakeCut(set, m);
                } else {
                    const CutPlan& a = set.plan;
                    const CutPlan& b = m.plan;
                    const bool same =
                        a.pictureWidth == b.pictureWidth && a.pictureHeight == b.pictureHeight &&
                        a.tile == b.tile && a.overlap == b.overlap &&
                        a.split.has_value() == b.split.has_value() && a.edge == b.edge &&
                        a.columns == b.columns && a.rows == b.rows &&
                        set.background == m.background &&
                        set.blankTolerance == m.skipBlank.value_or(0) && set.masks == m.masks &&
                        set.orientationApplied == m.orientationApplied;
                    if (!same) {
                        throw Error(
                            QStringLiteral("Manifests \"%1\" and \"%2\" are not of the same cut")
                                .arg(QFileInfo(first).absoluteFilePath(),
                                     QFileInfo(path).absoluteFilePath()));
                    }
                }
                QString tiles = folder;
                if (tiles.isEmpty()) {
                    tiles = QFileInfo(m.folder).isDir() ? m.folder : QFileInfo(path).absolutePath();
                }
                if (!tiles.endsWith(u'/')) tiles += u'/';
                set.folders.push_back(tiles);
                set.names.emplace_back(m.nameTemplate);
                share = static_cast<std::uint16_t>(set.folders.size());
            }
            const auto at = static_cast<std::size_t>(tile.info.index);
            const std::size_t s = share - 1u;
            const QString rendered = set.names[s].render(
                {tile.info.col, tile.info.row, tile.info.x, tile.info.y, tile.info.index});
            if (set.share[at] != 0) {
                // Listed by an earlier share too: both must say the same.
                if (set.fileOf(tile.info) != set.folders[s] + tile.file ||
                    set.blank[at] != tile.blank) {
                    throw Error(QStringLiteral("Manifests list tile column %1, row %2 twice, "
                                               "differently (\"%3\")")
                                    .arg(tile.info.col)
                                    .arg(tile.info.row)
                                    .arg(QFileInfo(path).absoluteFilePath()));
                }
                return;
            }
            set.share[at] = share;
            set.blank[at] = tile.blank;
            set.sparse = set.sparse || tile.sparse || tile.dropped;
            set.sparseTiles[at] = tile.sparse || tile.dropped;
            if (tile.file != rendered) set.renamed.insert(tile.info.index, tile.file);
        });
        if (!started && first.isEmpty()) {
            // A manifest without tiles still says what the cut was.
            first = path;
            TakeCut(set, manifest);
        }
    }
    return set;
}

}  // namespace

TileSet TilesFromFolder(const QString& folder, TileSize tile, QSize size) {
    TileSet set;
    set.plan = MakePlan(size.width(), size.height(), tile, EdgeMode::Pad);
    QString base = folder;
    if (!base.endsWith(u'/')) base += u'/';
    set.folders.push_back(base);
    set.names.emplace_back(QString::fromUtf16(kDefaultNameTemplate));
    set.share.assign(static_cast<std::size_t>(set.plan.parts()), 1);
    set.blank.assign(static_cast<std::size_t>(set.plan.parts()), false);
    return set;
}

namespace {

// Whether the tile was left out below the cut's least share (it has no file).
bool IsSparse(const TileSet& tiles, std::int64_t index) {
    const auto at = static_cast<std::size_t>(index);
    return at < tiles.sparseTiles.size() && tiles.sparseTiles[at];
}

// The first bytes of the first tile that has a file; empty when none has.
std::vector<std::uint8_t> FirstTileStart(const TileSet& tiles, std::size_t bytes) {
    for (std::int64_t index = 0; index < tiles.plan.parts(); ++index) {
        if (tiles.blank[static_cast<std::size_t>(index)]) continue;
        if (IsSparse(tiles, index)) continue;
        const CutPlan& plan = tiles.plan;
        const TileInfo info = PlanTile(plan, static_cast<int>(index / plan.rows),
                                       static_cast<int>(index % plan.rows));
        const QString file = tiles.fileOf(info);
        if (file.isEmpty()) continue;
        if (!tiles.archive.isEmpty() || tiles.shards) {
            const QString container =
                tiles.shards ? file.left(file.lastIndexOf(u'/')) : tiles.archive;
            ArchiveReader archive(container);
            const std::string entry =
                QFile::encodeName(file.mid(container.size() + 1)).toStdString();
            if (!archive.find(entry)) return {};
            std::vector<std::uint8_t> start = archive.readAll(kMostArchiveTileBytes);
            start.resize(std::min(start.size(), bytes));
            return start;
        }
        QFile tile(file);
        if (!tile.open(QIODevice::ReadOnly)) return {};
        const QByteArray start = tile.read(static_cast<qint64>(bytes));
        return {start.begin(), start.end()};
    }
    return {};
}

// The layout a picture is rebuilt in: 8-bit BGR but where PNG tiles hold grey that BGR would
// reduce (16-bit samples or alpha, told by the first tile's header) and the picture is written
// as PNG, which then keeps them as the tiles do.
PixelLayout RebuildLayout(const TileSet& tiles, std::optional<TileFormat> out) {
    if (out != TileFormat::Png || tiles.format != TileFormat::Png) return PixelLayout::Bgr8;
    // The signature, then IHDR: length, type, width, height, bit depth, colour type.
    const std::vector<std::uint8_t> start = FirstTileStart(tiles, 26);
    if (start.size() < 26 || std::memcmp(start.data() + 12, "IHDR", 4) != 0)
        return PixelLayout::Bgr8;
    const int depth = start[24];
    const int colourType = start[25];
    if (colourType == 4) return depth == 16 ? PixelLayout::GreyA16 : PixelLayout::GreyA8;
    if (colourType == 0 && depth == 16) return PixelLayout::Grey16;
    return PixelLayout::Bgr8;
}

}  // namespace

void JoinTiles(const TileSet& tiles, const QString& out, int tolerance, const ProgressFn& progress,
               const std::atomic<bool>* stop, const EncoderSettings& encoder) {
    const CutPlan& plan = tiles.plan;
    const int width = plan.pictureWidth;
    const int height = plan.pictureHeight;
    std::unique_ptr<PictureSink> sink;
    const std::optional<TileFormat> format = TileFormatNamed(QFileInfo(out).suffix());
    const PixelLayout layout = RebuildLayout(tiles, format);
    if (format == TileFormat::Bmp) {
        sink = std::make_unique<BmpSink>(out, width, height);
    } else if (format) {
        sink = std::make_unique<EncodedSink>(out, width, height, *format, encoder, layout);
    } else {
        sink = std::make_unique<ImageSink>(out, width, height);
    }
    const int compareTolerance = std::max(tolerance, tiles.blankTolerance);
    const std::size_t bpp = BytesPerPixel(layout);
    const auto stride = static_cast<std::size_t>(width) * bpp;
    const std::vector<unsigned char> background = BackgroundRow(tiles.background, width, layout);

    // A band holds picture rows from the top of a row of tiles down to the top of the next
    // row (or the picture's end), or further when the tiles reach further (overlap): those
    // rows are carried into the next band, already filled.
    int bandRows = 0;
    for (int r = 0; r < plan.rows; ++r) {
        const Span down = RowSpan(plan, r);
        const int next = r + 1 < plan.rows ? RowSpan(plan, r + 1).start : height;
        bandRows = std::max({bandRows, down.length, next - down.start});
    }
    if (plan.rows == 0) bandRows = height;
    std::vector<unsigned char> band(stride * static_cast<std::size_t>(std::max(bandRows, 1)));
    const auto bandRow = [&](int k) { return band.data() + stride * static_cast<std::size_t>(k); };

    TileReader reader(tiles, layout);
    int carried = 0;  // rows at the top of the band filled by the row of tiles before
    int written = 0;  // picture rows written so far
    for (int r = 0; r < plan.rows; ++r) {
        const Span down = RowSpan(plan, r);
        const int next = r + 1 < plan.rows ? RowSpan(plan, r + 1).start : height;
        const int rowsHere = std::max(down.length, next - down.start);
        for (int k = carried; k < rowsHere; ++k) std::memcpy(bandRow(k), background.data(), stride);

        int filledTo = 0;  // picture column up to which this band's new rows are filled
        for (int c = 0; c < plan.columns; ++c) {
            const TileInfo tile = PlanTile(plan, c, r);
            const Span across = ColumnSpan(plan, c);
            const bool blank = tiles.blank[static_cast<std::size_t>(tile.index)];
            const QString file = FileOf(tiles, tile);
            if (!blank) reader.read(file, tile.width, tile.height);
            const int shared = std::clamp(filledTo - across.start, 0, across.length);
            for (int k = 0; k < down.length; ++k) {
                const unsigned char* source = blank ? background.data() : reader.row(k);
                unsigned char* dest = bandRow(k) + static_cast<std::size_t>(across.start) * bpp;
                // Pixels another tile has put here already must agree with this tile's.
                const int compared = k < carried ? across.length : shared;
                const int at = FirstDifferenceIn(dest, source, compared, layout, compareTolerance);
                if (at >= 0) {
                    throw ETileMismatch(
                        QStringLiteral("Tile \"%1\" disagrees with an overlapping tile at its "
                                       "pixel (%2, %3), picture pixel (%4, %5): %6 here, %7 there")
                            .arg(QFileInfo(file).absoluteFilePath())
                            .arg(at)
                            .arg(k)
                            .arg(across.start + at)
                            .arg(down.start + k)
                            .arg(HexOf(source + bpp * at, layout), HexOf(dest + bpp * at, layout)));
                }
                // A blank tile stands for the background only roughly (its tolerance), so it
                // leaves what a real tile put there.
                const int from = blank ? compared : 0;
                std::memcpy(dest + bpp * from, source + bpp * from,
                            static_cast<std::size_t>(across.length - from) * bpp);
            }
            filledTo = std::max(filledTo, across.start + across.length);
        }

        const int finished = next - down.start;
        sink->write(band.data(), stride, written, finished);
        written += finished;
        carried = std::max(0, down.length - finished);
        if (carried > 0) {
            std::memmove(band.data(), bandRow(finished),
                         stride * static_cast<std::size_t>(carried));
        }
        if (stop != nullptr && stop->load()) throw EAbort();
        if (progress) progress(std::int64_t{r + 1} * plan.columns, plan.parts());
    }
    // No row of tiles at all (edge mode drop on a small picture): the background throughout.
    for (int k = 0; k < bandRows; ++k) std::memcpy(bandRow(k), background.data(), stride);
    while (written < height) {
        const int count = std::min(bandRows, height - written);
        sink->write(band.data(), stride, written, count);
        written += count;
    }
    sink->commit();
}

namespace {

// VerifyTiles once the sizes agree: the picture band by band in its own layout (BGR, or
// deeper where the tiles keep alpha or 16 bits), each tile compared with its rectangle.
void VerifyBands(const TileSet& tiles, BandSource& picture, int tolerance,
                 const ProgressFn& progress, const std::atomic<bool>* stop) {
    const CutPlan& plan = tiles.plan;
    const PixelLayout layout = picture.layout();
    const std::size_t bpp = BytesPerPixel(layout);
    const auto stride = static_cast<std::size_t>(plan.pictureWidth) * bpp;
    const std::array<std::uint8_t, 8> backgroundPixel = BackgroundPixel(layout, tiles.background);
    std::vector<unsigned char> background(
        bpp * static_cast<std::size_t>(std::max({plan.pictureWidth, plan.tile.width, 1})));
    for (std::size_t at = 0; at < background.size(); at += bpp) {
        std::memcpy(background.data() + at, backgroundPixel.data(), bpp);
    }
    int bandRows = 1;
    for (int r = 0; r < plan.rows; ++r) bandRows = std::max(bandRows, RowSpan(plan, r).length);
    std::vector<unsigned char> band(stride * static_cast<std::size_t>(bandRows));
    const int blankTolerance = std::max(tolerance, tiles.blankTolerance);

    // A picture whose pieces the bands cut through (a tiled TIFF) is read in whole runs of
    // them, each decoded once.
    AlignedBands aligned(picture);
    BandSource& bandsFrom = picture.bandAlignment() > 1 ? aligned : picture;
    TileReader reader(tiles, layout);
    for (int r = 0; r < plan.rows; ++r) {
        const Span down = RowSpan(plan, r);
        bandsFrom.readRows(down.start, down.length, band.data(), stride);
        for (int c = 0; c < plan.columns; ++c) {
            const TileInfo tile = PlanTile(plan, c, r);
            const Span across = ColumnSpan(plan, c);
            const QString file = FileOf(tiles, tile);
            if (IsSparse(tiles, tile.index)) continue;  // no file: nothing to hold it against
            if (tiles.blank[static_cast<std::size_t>(tile.index)]) {
                for (int k = 0; k < down.length; ++k) {
                    const unsigned char* seen = band.data() + stride * static_cast<std::size_t>(k) +
                                                static_cast<std::size_t>(across.start) * bpp;
                    const int at = FirstNotBlank(seen, across.length, layout, tiles.background,
                                                 blankTolerance);
                    if (at >= 0) {
                        throw ETileMismatch(
                            QStringLiteral("Tile \"%1\" was left out as blank, but the picture "
                                           "at pixel (%2, %3) is %4, not the background %5")
                                .arg(QFileInfo(file).absoluteFilePath())
                                .arg(across.start + at)
                                .arg(down.start + k)
                                .arg(HexOf(seen + bpp * at, layout),
                                     HexOf(background.data(), layout)));
                    }
                }
                continue;
            }
            reader.read(file, tile.width, tile.height);
            for (int k = 0; k < tile.height; ++k) {
                const unsigned char* mine = reader.row(k);
                const bool inPicture = k < down.length;
                const unsigned char* expected =
                    inPicture ? band.data() + stride * static_cast<std::size_t>(k) +
                                    static_cast<std::size_t>(across.start) * bpp
                              : background.data();
                const int content = inPicture ? across.length : 0;
                int at = FirstDifferenceIn(mine, expected, content, layout, tolerance);
                bool padding = false;
                if (at < 0) {
                    at = FirstDifferenceIn(mine + bpp * content, background.data(),
                                           tile.width - content, layout, tolerance);
                    if (at >= 0) {
                        at += content;
                        padding = true;
                    }
                }
                if (at < 0) continue;
                const QString where = padding ? QStringLiteral("(padding)")
                                              : QStringLiteral("(picture pixel (%1, %2))")
                                                    .arg(across.start + at)
                                                    .arg(down.start + k);
                throw ETileMismatch(
                    QStringLiteral("Tile \"%1\" differs at its pixel (%2, %3) %4: the tile has %5, "
                                   "%6 %7")
                        .arg(QFileInfo(file).absoluteFilePath())
                        .arg(at)
                        .arg(k)
                        .arg(where, HexOf(mine + bpp * at, layout),
                             padding ? QStringLiteral("the background is")
                                     : QStringLiteral("the picture"),
                             HexOf(padding ? background.data() : expected + bpp * at, layout)));
            }
        }
        if (stop != nullptr && stop->load()) throw EAbort();
        if (progress) progress(std::int64_t{r + 1} * plan.columns, plan.parts());
    }
}

}  // namespace

PixelLayout KeptByTiles(const TileSet& tiles) {
    if (tiles.format == TileFormat::Png) return PixelLayout::Rgba16;
    if (tiles.format != TileFormat::Webp) return PixelLayout::Bgr8;
    // RIFF, size, WEBP, then the first chunk: VP8L is the lossless bitstream.
    const std::vector<std::uint8_t> start = FirstTileStart(tiles, 16);
    const bool lossless = start.size() == 16 && std::memcmp(start.data() + 12, "VP8L", 4) == 0;
    return lossless ? PixelLayout::Bgra8 : PixelLayout::Bgr8;
}

void VerifyTiles(const TileSet& tiles, BandSource& picture, int tolerance,
                 const ProgressFn& progress, const std::atomic<bool>* stop) {
    const CutPlan& plan = tiles.plan;
    if (picture.width() != plan.pictureWidth || picture.height() != plan.pictureHeight) {
        throw ETileMismatch(QStringLiteral("The picture is %1 x %2 pixels, the tiles are of a "
                                           "%3 x %4 picture")
                                .arg(picture.width())
                                .arg(picture.height())
                                .arg(plan.pictureWidth)
                                .arg(plan.pictureHeight));
    }
    VerifyBands(tiles, picture, tolerance, progress, stop);
}

}  // namespace parketon::engine

// The pieces the pyramid joiner shares.
namespace parketon::engine {

int FirstPixelDifference(const unsigned char* a, const unsigned char* b, int count,
                         PixelLayout layout, int tolerance) {
    return FirstDifferenceIn(a, b, count, layout, tolerance);
}

QString PixelText(const unsigned char* pixel, PixelLayout layout) {
    return HexOf(pixel, layout);
}

struct TileFileReader::Reader {
    TileSet tiles;  // only the background and the archive, which TileReader reads
    TileReader reader;
    Reader(const TileSet& set, PixelLayout layout, std::function<bool(const std::string&)> keep)
        : tiles(set), reader(tiles, layout, std::move(keep)) {}
};

namespace {

TileSet ReaderTiles(QRgb background, const QString& archive) {
    TileSet tiles;
    tiles.background = background;
    tiles.archive = archive;
    return tiles;
}

}  // namespace

TileFileReader::TileFileReader(PixelLayout layout, QRgb background, const QString& archive,
                               std::function<bool(const std::string&)> keep)
    : reader_(std::make_unique<Reader>(ReaderTiles(background, archive), layout, std::move(keep))) {
}

TileFileReader::~TileFileReader() = default;

void TileFileReader::read(const QString& path, int width, int height) {
    reader_->reader.read(path, width, height);
}

const unsigned char* TileFileReader::row(int y) const {
    return reader_->reader.row(y);
}

struct PictureWriter::Sink {
    std::unique_ptr<PictureSink> sink;
};

PictureWriter::PictureWriter(const QString& out, int width, int height, PixelLayout layout,
                             const EncoderSettings& encoder)
    : sink_(std::make_unique<Sink>()) {
    const std::optional<TileFormat> format = TileFormatNamed(QFileInfo(out).suffix());
    if (format == TileFormat::Bmp) {
        sink_->sink = std::make_unique<BmpSink>(out, width, height);
    } else if (format) {
        sink_->sink = std::make_unique<EncodedSink>(out, width, height, *format, encoder, layout);
    } else {
        sink_->sink = std::make_unique<ImageSink>(out, width, height);
    }
}

PictureWriter::~PictureWriter() = default;

void PictureWriter::write(const unsigned char* rows, std::size_t stride, int top, int count) {
    sink_->sink->write(rows, stride, top, count);
}

void PictureWriter::commit() {
    sink_->sink->commit();
}

}  // namespace parketon::engine
