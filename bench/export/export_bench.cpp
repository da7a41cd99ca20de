// Exports a photo-like 8000 x 6000 picture into 44 x 44 and 256 x 256 tiles through the same
// code as the window (the per-tile progress step with its event pump included), and beside it
// writes as many complete BMP files of the same size from one ready buffer with plain
// open/write/close: the file system's own limit. Prints tiles per second, the ratio to the
// baseline and the peak memory. Every run writes into fresh folders.
//
//   bench_export [--out <folder>] [--keep] [--rounds N] [--width N --height N]
#include "engine/codecs/bmp.h"
#include "engine/job/windowexport.h"
#include "mainwindow/partcount.h"
#include "widgets/tprogressbar.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using parketon::engine::TileSize;

// Kilobytes of a /proc/self/status line (VmRSS, VmHWM).
long StatusKb(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key)) + 1).trimmed().split(' ').first().toLong();
    return -1;
}

// Starts a new peak: the kernel resets VmHWM to the current RSS.
void ResetPeak() {
    const int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd >= 0) {
        [[maybe_unused]] const auto written = write(fd, "5", 1);
        close(fd);
    }
}

// Smooth gradients with sensor-like noise, in the form a 24-bit BMP is decoded to (32-bit).
QImage PhotoLike(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    std::minstd_rand noise(42);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = int(noise() % 17) - 8;
            line[x] = qRgb(std::clamp(x * 255 / width + n, 0, 255),
                           std::clamp(y * 255 / height + n, 0, 255),
                           std::clamp(((x + y) / 31) % 256 + n, 0, 255));
        }
    }
    return image;
}

struct Result {
    double seconds = 0;
    long tiles = 0;
    double perSecond() const { return tiles / seconds; }
};

// The baseline: `count` complete files of one ready BMP, plain open/write/close each.
// Writes back what earlier phases left dirty, so that no phase is throttled for another's
// data: a phase writes about 150 MB, enough to reach the kernel's dirty-page limits.
void Settle() {
    ::sync();
}

Result Baseline(const QString& folder, TileSize size, long count, bool rename_) {
    Settle();
    const std::vector<std::uint8_t> pixels(std::size_t(size.width) * size.height * 3, 0x7F);
    const auto file =
        parketon::engine::EncodeBmp(size.width, size.height, pixels.data(), size.width * 3);
    const std::string base = QFile::encodeName(folder).toStdString() + '/';
    const auto start = Clock::now();
    for (long i = 0; i < count; ++i) {
        const std::string name = base + std::to_string(i) + ".bmp";
        const std::string temporary = rename_ ? base + '.' + std::to_string(i) + ".tmp" : name;
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || write(fd, file.data(), file.size()) != ssize_t(file.size()) ||
            close(fd) != 0) {
            std::perror("baseline");
            std::exit(1);
        }
        if (rename_ && std::rename(temporary.c_str(), name.c_str()) != 0) {
            std::perror("baseline rename");
            std::exit(1);
        }
    }
    return {std::chrono::duration<double>(Clock::now() - start).count(), count};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come, before the clean-up
    QString root;
    bool keep = false;
    int width = 8000, height = 6000, rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc)
            root = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--keep")
            keep = true;
        else if (arg == "--width" && i + 1 < argc)
            width = std::atoi(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--height" && i + 1 < argc)
            height = std::atoi(argv[++i]);
        else {
            std::fprintf(
                stderr, "usage: %s [--out <folder>] [--keep] [--rounds N] [--width N --height N]\n",
                argv[0]);
            return 2;
        }
    }
    // A fresh folder for every run: removing and recreating thousands of files is slow.
    QTemporaryDir fresh(root.isEmpty() ? QDir::tempPath() + QStringLiteral("/parketon-bench-XXXXXX")
                                       : root + QStringLiteral("/parketon-bench-XXXXXX"));
    fresh.setAutoRemove(!keep);
    if (!fresh.isValid()) {
        std::fprintf(stderr, "cannot create a folder under %s\n", qPrintable(root));
        return 1;
    }

    const QImage picture = PhotoLike(width, height);
    const double pictureMb = double(picture.sizeInBytes()) / (1024 * 1024);
    std::printf("picture %d x %d, decoded %.1f MB (32-bit), output under %s\n", width, height,
                pictureMb, qPrintable(fresh.path()));

    // The window's progress bar, driven by the same per-tile step as the window's.
    parketon::widgets::TProgressBar bar;
    bar.show();

    bool allWithin = true;
    int folderNumber = 0;
    const auto freshFolder = [&](const QString& kind) {
        const QString path = fresh.filePath(kind + QString::number(++folderNumber));
        QDir().mkpath(path);
        return path;
    };
    for (const TileSize size : {TileSize{44, 44}, TileSize{256, 256}}) {
        parketon::engine::TileExportJob job;
        job.size = size;
        job.grid = parketon::engine::ComputeTileGrid(width, height, size.width, size.height);
        job.bitmap = picture;
        const long tiles = long(job.grid.Columns) * job.grid.Rows;
        std::printf("\ntiles %d x %d: %ld files of %llu bytes\n", size.width, size.height, tiles,
                    static_cast<unsigned long long>(parketon::engine::BmpFileSize(
                        std::uint32_t(size.width), std::uint32_t(size.height))));

        // Rounds of baseline then export, each into fresh folders; the load of a shared machine
        // drifts, so each export is compared with the baseline run just before it.
        std::vector<double> ratios;
        double worstGrowthMb = 0;
        for (int round = 1; round <= rounds; ++round) {
            const Result plain =
                Baseline(freshFolder(QStringLiteral("plain-")), size, tiles, false);

            job.folder = freshFolder(QStringLiteral("export-"));
            const long rssBefore = StatusKb("VmRSS:");
            ResetPeak();
            bar.SetMax(job.grid.Columns - 1);
            bar.SetPosition(0);
            Settle();
            const auto start = Clock::now();
            parketon::engine::ExportTiles(job, parketon::mainwindow::ProgressAndEvents(
                                                   [&](std::int32_t c) { bar.SetPosition(c); }));
            const Result exported{std::chrono::duration<double>(Clock::now() - start).count(),
                                  tiles};
            const long peak = StatusKb("VmHWM:");
            const double growthMb = double(peak - rssBefore) / 1024;
            worstGrowthMb = std::max(worstGrowthMb, growthMb);
            ratios.push_back(exported.perSecond() / plain.perSecond());
            std::printf(
                "  round %d: export %7.0f tiles/s (%6.1f us)  baseline %7.0f files/s "
                "(%6.1f us)  ratio %.2f  peak %.1f MB, %+.1f MB over the RSS before\n",
                round, exported.perSecond(), 1e6 / exported.perSecond(), plain.perSecond(),
                1e6 / plain.perSecond(), ratios.back(), double(peak) / 1024, growthMb);
        }
        // For reference: the core alone, and the baseline with a temporary name and a rename.
        job.folder = freshFolder(QStringLiteral("core-"));
        Settle();
        const auto coreStart = Clock::now();
        parketon::engine::ExportTiles(job, {});
        const Result core{std::chrono::duration<double>(Clock::now() - coreStart).count(), tiles};
        const Result renamed = Baseline(freshFolder(QStringLiteral("rename-")), size, tiles, true);
        std::printf("  export without the window's step %7.0f tiles/s (%6.1f us)\n",
                    core.perSecond(), 1e6 / core.perSecond());
        std::printf("  baseline with temporary + rename %7.0f files/s (%6.1f us)\n",
                    renamed.perSecond(), 1e6 / renamed.perSecond());

        std::sort(ratios.begin(), ratios.end());
        const double median = ratios[ratios.size() / 2];
        const bool within = median >= 0.6 && worstGrowthMb < 16;
        allWithin = allWithin && within;
        std::printf(
            "  median ratio export/baseline %.2f (target >= 0.60); memory growth at most "
            "%.1f MB over the picture (target < 16 MB): %s\n",
            median, worstGrowthMb, within ? "OK" : "MISSED");
    }
    if (!keep) std::printf("\nremoving the output folder (slow; --keep leaves it)...\n");
    return allWithin ? 0 : 3;
}
