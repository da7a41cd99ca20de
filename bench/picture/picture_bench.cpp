// Load time and peak memory of a 20000 x 20000 24-bit bitmap through LoadPicture, next to
// Qt's plain QImage load of the same file. Each load runs in a fresh process of its own, so
// its peak resident size (ru_maxrss) is its own. The exit status is 1 when LoadPicture fails
// or peaks above 1.3 x the decoded picture.
//
//   bench_picture [--size N] [--file PATH]  generate the file, measure both loads, delete it
//   bench_picture --child picture|qimage PATH   (internal) one measurement

#include "picture/picture.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// BMP header fields are little-endian, so the low byte goes out first whatever the host's byte
// order.
void Put16(FILE* f, unsigned v) {
    std::fputc(int(v & 0xff), f);
    std::fputc(int((v >> 8) & 0xff), f);
}
// Low half first: 54 is written as the bytes 36 00 00 00 in hex.
void Put32(FILE* f, unsigned v) {
    Put16(f, v & 0xffff);
    Put16(f, v >> 16);
}

// Writes the file one row at a time from a single row buffer, so the generating process never
// holds the whole picture. False means it could not be opened or fully written; a partial file is
// left for the caller to remove.
bool Generate(const std::string& path, unsigned side) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // BMP rows are padded to a multiple of four bytes: a side of 5 gives 15 bytes, rounded up to
    // 16, while 20000 gives 60000 and needs no padding. The ull suffix keeps the product out of
    // 32-bit arithmetic.
    const unsigned long long stride = (side * 3ull + 3) / 4 * 4;
    const unsigned long long imageSize = stride * side;
    std::fputs("BM", f);
    // The size fields hold 32 bits, so larger values are capped rather than wrapped. The 54 is the
    // 14-byte file header plus the 40-byte info header.
    Put32(f, unsigned(std::min<unsigned long long>(54 + imageSize, 0xffffffffull)));
    Put32(f, 0);
    Put32(f, 54);
    Put32(f, 40);
    Put32(f, side);
    // A positive height means the rows are stored bottom-up, so y = 0 below is the bottom row.
    Put32(f, side);
    Put16(f, 1);
    Put16(f, 24);
    Put32(f, 0);
    Put32(f, unsigned(std::min<unsigned long long>(imageSize, 0xffffffffull)));
    for (int i = 0; i < 4; ++i) Put32(f, 0);
    // Only the pixel bytes are overwritten for each row; the padding at the end stays zero.
    std::string row(stride, '\0');
    for (unsigned y = 0; y < side; ++y) {
        for (unsigned x = 0; x < side; ++x) {
            row[x * 3] = char(x);
            row[x * 3 + 1] = char(y);
            row[x * 3 + 2] = char(x ^ y);
        }
        if (std::fwrite(row.data(), 1, row.size(), f) != row.size()) {
            std::fclose(f);
            return false;
        }
    }
    // Buffered data may reach the disk only here, so a full disk can still show up as a failed
    // close.
    return std::fclose(f) == 0;
}

// Linux reports ru_maxrss in kilobytes. It is a high-water mark that never falls during the
// process.
long PeakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One load in this process; prints "seconds peak_kb decoded_bytes".
int Child(const std::string& mode, const std::string& path) {
    const QString file = QString::fromStdString(path);
    const long before = PeakKb();
    const auto start = std::chrono::steady_clock::now();
    qint64 decoded = 0;
    if (mode == "picture") {
        const parketon::picture::Picture picture = parketon::picture::LoadPicture(file);
        decoded = picture.bitmap().sizeInBytes();
    } else {
        QImageReader::setAllocationLimit(0);  // Qt's default 128 MB limit refuses this file
        const QImage image(file);
        decoded = image.sizeInBytes();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The image is already destroyed here, but the high-water mark still includes it. The four
    // fields must keep the order in which Measure scans them.
    std::printf("%.3f %ld %ld %lld\n", seconds, PeakKb(), before, static_cast<long long>(decoded));
    return 0;
}

// Runs this program again with --child and reads its one line of figures through a pipe. The
// outputs are meaningful only when it returns true.
bool Measure(const char* self, const char* mode, const std::string& path, double& seconds,
             long& peakKb, long& baseKb, long long& decoded) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        execl(self, self, "--child", mode, path.c_str(), static_cast<char*>(nullptr));
        // Reached only if the exec failed. _exit skips flushing the stdio buffer inherited from
        // the parent, whose text would otherwise end up in the pipe.
        _exit(127);
    }
    // With the parent's write end still open, the read would never see end-of-file from a child
    // that dies without printing.
    close(fds[1]);
    char buffer[256] = {};
    // One byte is held back so that the zero-filled buffer stays terminated for sscanf.
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::sscanf(buffer, "%lf %ld %ld %lld", &seconds, &peakKb, &baseKb, &decoded) == 4;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before the options are parsed, so a child only measures and never generates or
    // deletes the file.
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return Child(argv[2], argv[3]);
    }
    unsigned side = 20000;
    std::string path = "/tmp/parketon-bench-" + std::to_string(getpid()) + ".bmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0) side = unsigned(std::atoi(argv[i + 1]));
        // A file named here is overwritten by Generate and removed at the end.
        if (std::strcmp(argv[i], "--file") == 0) path = argv[i + 1];
    }
    std::printf("generating %u x %u 24-bit BMP at %s\n", side, side, path.c_str());
    if (!Generate(path, side)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::remove(path.c_str());
        return 1;
    }
    int result = 0;
    std::printf("%-12s %10s %12s %12s %14s %10s\n", "load", "seconds", "peak MB", "base MB",
                "decoded MB", "peak/dec");
    for (const char* mode : {"picture", "qimage"}) {
        double seconds = 0;
        long peak = 0, base = 0;
        long long decoded = 0;
        // A child that fails sets the exit status in either mode, and the other load is still
        // measured.
        if (!Measure(argv[0], mode, path, seconds, peak, base, decoded)) {
            std::printf("%-12s failed\n", mode);
            result = 1;
            continue;
        }
        if (decoded == 0) {
            // Qt's BMP reader refuses sides above 16384 pixels; that is the comparison's result.
            std::printf("%-12s %10.2f %12.1f %12.1f %14s %10s\n", mode, seconds, peak / 1024.0,
                        base / 1024.0, "refused", "-");
            if (mode == std::string("picture")) result = 1;
            continue;
        }
        // The peak is in kilobytes and covers the whole process, not just the picture. For
        // 1,600,000,000 decoded bytes, the 1.3 limit is reached at 2,031,250 KB.
        const double ratio = double(peak) * 1024.0 / double(decoded);
        std::printf("%-12s %10.2f %12.1f %12.1f %14.1f %10.3f\n",
                    mode == std::string("picture") ? "LoadPicture" : "QImage", seconds,
                    peak / 1024.0, base / 1024.0, decoded / 1048576.0, ratio);
        if (mode == std::string("picture") && ratio > 1.3) {
            std::printf("LoadPicture peak exceeds 1.3 x the decoded picture\n");
            result = 1;
        }
    }
    std::remove(path.c_str());
    return result;
}
