#include "cut/cutapp.h"

#include "core/errors.h"
#include "cut/bandsource.h"
#include "cut/cutoptions.h"
#include "cut/cutter.h"
#include "cut/manifest.h"
#include "cut/progress.h"
#include "picture/picture.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

namespace parketon::cut {

namespace {

// The picture's pixels, as bands. An uncompressed BMP stays in its file; every other
// picture is decoded whole.
std::unique_ptr<BandSource> OpenPicture(const QString& path) {
    const QString extension = picture::PictureExtension(path).toLower();
    if (extension == u"bmp") {
        if (const auto layout = ProbeStreamableBmp(path)) return OpenBmpBands(path, *layout);
    }
    if (extension == u"bmp" || extension == u"ico" || extension == u"emf" || extension == u"wmf") {
        // The window's own reader, with the window's messages.
        const picture::Picture loaded = picture::LoadPicture(path);
        if (loaded.width() > 0 && loaded.height() > 0 && !loaded.isBitmap()) {
            throw EInvalidGraphicOperation(
                QStringLiteral("Can only modify an image if it contains a bitmap"));
        }
        return ImageBands(loaded.bitmap());
    }
    // Whatever Qt's image plugins read, decoded whole.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileOpenError(path, errno);
    struct stat st {};
    const bool isDir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (isDir) throw FileOpenError(path, EISDIR);
    QImageReader reader(path);
    reader.setAllocationLimit(0);  // a picture of any size that fits in memory
    if (!reader.canRead() &&
        !QImageReader::supportedImageFormats().contains(extension.toLatin1())) {
        throw EInvalidGraphic(QStringLiteral("Unknown picture file extension (.%1)")
                                  .arg(picture::PictureExtension(path)));
    }
    QImage image;
    if (!reader.read(&image)) {
        throw EInvalidGraphic(QStringLiteral("Cannot read picture \"%1\": %2")
                                  .arg(QFileInfo(path).absoluteFilePath(), reader.errorString()));
    }
    return ImageBands(std::move(image));
}

void MakeFolder(const QString& path) {
    std::error_code error;
    std::filesystem::create_directories(
        std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error) {
        throw EFCreateError(
            QStringLiteral("Cannot create folder \"%1\". %2")
                .arg(QFileInfo(path).absoluteFilePath(), SystemReason(error.value())));
    }
    if (!QFileInfo(path).isDir()) {
        throw EFCreateError(QStringLiteral("Cannot create folder \"%1\". %2")
                                .arg(QFileInfo(path).absoluteFilePath(), SystemReason(ENOTDIR)));
    }
}

int Cut(const CutRequest& request, CutConsole& console) {
    const std::unique_ptr<BandSource> source = OpenPicture(request.picture);
    tiling::TileSize tile = request.tile.value_or(tiling::TileSize{44, 44});
    if (request.grid) tile = TileSizeForGrid(source->width(), source->height(), *request.grid);

    const CutPlan plan = MakePlan(source->width(), source->height(), tile, request.edge);
    const NameTemplate names(request.nameTemplate);
    if (const auto clash = names.collision({plan.columns, plan.rows, tile.Width, tile.Height})) {
        throw UsageError(*clash);
    }

    CutSettings settings;
    settings.outDir = request.outDir.isEmpty() ? DefaultOutDir(request.picture) : request.outDir;
    settings.nameTemplate = request.nameTemplate;
    settings.format = request.format;
    settings.background = request.background;
    settings.jobs = request.jobs;
    settings.resume = request.resume;

    if (request.dryRun) {
        const TileInfo last =
            PlanTile(plan, std::max(plan.columns - 1, 0), std::max(plan.rows - 1, 0));
        QTextStream& out = console.out;
        out << "picture: " << plan.pictureWidth << " x " << plan.pictureHeight << '\n'
            << "tile: " << tile.Width << " x " << tile.Height << '\n'
            << "columns: " << plan.columns << '\n'
            << "rows: " << plan.rows << '\n'
            << "parts: " << plan.parts() << '\n';
        if (plan.parts() > 0) {
            out << "last tile: " << last.width << " x " << last.height << '\n';
        } else {
            out << "last tile: none\n";
        }
        if (settings.format == TileFormat::Bmp) {
            out << "bytes: " << static_cast<qulonglong>(plan.parts() > 0 ? BmpTotalBytes(plan) : 0)
                << '\n';
        } else {
            out << "bytes: unknown until encoded (" << ExtensionOf(settings.format) << ")\n";
        }
        out << "output: " << QFileInfo(settings.outDir).absoluteFilePath() << '/' << '\n';
        out.flush();
        return 0;
    }

    MakeFolder(settings.outDir);
    std::unique_ptr<ProgressBar> bar;
    if (console.errIsTerminal && !request.quiet) bar = std::make_unique<ProgressBar>(console.err);
    ProgressFn progress;
    if (bar) progress = [&](std::int64_t done, std::int64_t total) { bar->update(done, total); };
    const CutResult result = CutTiles(*source, plan, settings, progress, console.stop);
    if (bar) bar->finish(result.written, result.skipped);
    if (!request.manifest.isEmpty())
        WriteManifest(request.manifest, request.picture, plan, settings);
    return 0;
}

}  // namespace

int RunCutCommand(const QStringList& arguments, CutConsole console) {
    const QString program = QStringLiteral("parketon-cut");
    try {
        const ParsedCommandLine parsed = ParseCutArguments(arguments);
        if (parsed.action != ParsedCommandLine::Action::Cut) {
            console.out << parsed.text;
            console.out.flush();
            return 0;
        }
        return Cut(parsed.request, console);
    } catch (const UsageError& error) {
        console.err << program << ": " << error.message() << '\n'
                    << "Try '" << program << " --help' for more information.\n";
        console.err.flush();
        return 2;
    } catch (const EConvertError& error) {
        // A size that is not a number is bad usage, reported in the window's words.
        console.err << program << ": " << ErrorBoxText(error.message()) << '\n';
        console.err.flush();
        return 2;
    } catch (const EAbort&) {
        console.err << '\n' << program << ": interrupted; the tiles written so far are complete\n";
        console.err.flush();
        return 1;
    } catch (const Error& error) {
        console.err << program << ": " << ErrorBoxText(error.message()) << '\n';
        console.err.flush();
        return 1;
    } catch (const std::bad_alloc&) {
        console.err << program << ": " << ErrorBoxText(SystemErrorText(ENOMEM)) << '\n';
        console.err.flush();
        return 1;
    }
}

}  // namespace parketon::cut
