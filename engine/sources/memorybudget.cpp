#include "engine/sources/memorybudget.h"

#include <QFileInfo>

#include <unistd.h>
#include <algorithm>

namespace parketon::engine {

namespace {

constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;

// The band being read and the band the crew makes its tiles from (straight from its rows; a
// tile is copied only to be padded, one a thread).
constexpr std::uint64_t kBandCopies = 2;

// a * b, or the largest value where it would overflow: a claimed size refused, not wrapped.
std::uint64_t Times(std::uint64_t a, std::uint64_t b) {
    // Zero is tested first because the limit is found by dividing by `a`.
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

std::uint64_t Plus(std::uint64_t a, std::uint64_t b) {
    // Compares against the room left above `b`, since a + b would already have wrapped by the time
    // it could be tested.
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

MemoryBudget::MemoryBudget() : bytes_(PhysicalMemory() / 2) {}

std::uint64_t MemoryBudget::PhysicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // sysconf reports failure as -1, which the casts below would turn into an enormous size.
    if (pages <= 0 || pageSize <= 0) return std::uint64_t{1} << 30;  // unknown: assume 1 GB
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::uint64_t> MemoryBudget::Parse(const QString& text) {
    QString number = text.trimmed();
    // "1.5GiB" loses two characters here, so the unit letter is last for the switch below.
    if (number.endsWith(u"iB", Qt::CaseInsensitive)) {
        number.chop(2);
    } else if (number.size() > 1 && number.endsWith(u'B', Qt::CaseInsensitive) &&
               !number.at(number.size() - 2).isDigit()) {
        number.chop(1);  // "512MB"; a bare "512B" is not a size
    }
    std::uint64_t unit = 1;
    if (!number.isEmpty()) {
        switch (number.back().toUpper().unicode()) {
            case u'K':
                unit = std::uint64_t{1} << 10;
                break;
            case u'M':
                unit = std::uint64_t{1} << 20;
                break;
            case u'G':
                unit = std::uint64_t{1} << 30;
                break;
            case u'T':
                unit = std::uint64_t{1} << 40;
                break;
            default:
                break;
        }
        // With a unit of 1 the last character belongs to the number and must stay.
        if (unit != 1) number.chop(1);
    }
    // Digits, and a fraction only with a unit: "1.5" bytes is no size.
    const qsizetype point = number.indexOf(u'.');
    if (number.isEmpty() || (point >= 0 && unit == 1)) return std::nullopt;
    // Only the first point is skipped, so a second one fails the digit test, as a sign or an inner
    // space does: "1.2.3G" and "-1G" are refused.
    for (qsizetype k = 0; k < number.size(); ++k) {
        if (k != point && !number.at(k).isDigit()) return std::nullopt;
    }
    // A point needs digits on both sides: ".5G" and "5.G" are refused.
    if (point == 0 || point == number.size() - 1) return std::nullopt;
    const QString whole = point >= 0 ? number.left(point) : number;
    const QString fraction = point >= 0 ? number.mid(point + 1) : QString();
    bool ok = false;
    const std::uint64_t units = whole.toULongLong(&ok);
    if (!ok || units > UINT64_MAX / unit) return std::nullopt;
    std::uint64_t bytes = units * unit;
    if (!fraction.isEmpty()) {
        // Nine digits are finer than a byte of any unit up to T; a fraction of a unit rounds
        // down to whole bytes. unit = q * scale + r splits the product so it cannot overflow.
        const QString digits = fraction.left(9);
        std::uint64_t scale = 1;
        for (qsizetype k = 0; k < digits.size(); ++k) scale *= 10;
        const std::uint64_t part = digits.toULongLong(&ok);
        if (!ok) return std::nullopt;
        // For "1.5G", part is 5 and scale 10: 107374182 * 5 + 4 * 5 / 10 = 536870912, exactly half
        // of 2^30.
        const std::uint64_t extra = unit / scale * part + unit % scale * part / scale;
        if (bytes > UINT64_MAX - extra) return std::nullopt;
        bytes += extra;
    }
    // A fraction can round down to nothing too: "0.0001K" is a tenth of a byte and ends here.
    if (bytes == 0) return std::nullopt;
    return bytes;
}

std::uint64_t MegabytesUp(std::uint64_t bytes) {
    // The remainder is tested rather than adding kMegabyte - 1 first, which would wrap for a need
    // already at the largest value.
    return bytes / kMegabyte + (bytes % kMegabyte != 0 ? 1 : 0);
}

std::uint64_t WholeDecodeBytes(const PictureHeader& header) {
    // A negative side counts as 0; cast directly it would become a huge unsigned number.
    const std::uint64_t pixels = Times(static_cast<std::uint64_t>(std::max(header.width, 0)),
                                       static_cast<std::uint64_t>(std::max(header.height, 0)));
    return Plus(Times(pixels, static_cast<std::uint64_t>(header.decodedPixelBytes)),
                header.decoderWholeBytes);
}

std::uint64_t StreamedBytes(const PictureHeader& header, int bandRows) {
    const int pixelBytes =
        header.bandPixelBytes > 0 ? header.bandPixelBytes : header.decodedPixelBytes;
    const std::uint64_t row = Times(static_cast<std::uint64_t>(std::max(header.width, 0)),
                                    static_cast<std::uint64_t>(pixelBytes));
    const auto rows =
        static_cast<std::uint64_t>(std::clamp(bandRows, 1, std::max(header.height, 1)));
    return Plus(Times(Times(row, rows), kBandCopies), header.decoderBandBytes);
}

void CheckWholeDecode(const QString& path, const PictureHeader& header,
                      const MemoryBudget& budget) {
    const std::uint64_t needed = WholeDecodeBytes(header);
    if (needed <= budget.bytes()) return;
    // Rounding the need up and the budget down keeps the two figures apart: one byte over 512 MB
    // reads as 513 against 512.
    throw EMemoryBudget(
        QStringLiteral("Picture \"%1\" is %2 x %3 and needs %4 MB decoded whole; the memory "
                       "budget is %5 MB (--memory)")
            .arg(QFileInfo(path).absoluteFilePath())
            .arg(header.width)
            .arg(header.height)
            .arg(MegabytesUp(needed))
            .arg(budget.bytes() / kMegabyte));
}

void CheckStreamed(const QString& path, const PictureHeader& header, int bandRows,
                   const MemoryBudget& budget) {
    const std::uint64_t needed = StreamedBytes(header, bandRows);
    if (needed <= budget.bytes()) return;
    // The row count is clamped as in StreamedBytes, so the message names the rows that were
    // counted: 300 for bands of 1000 on a picture 300 high.
    throw EMemoryBudget(
        QStringLiteral("Picture \"%1\" is %2 x %3 and needs %4 MB read in bands of %5 rows; the "
                       "memory budget is %6 MB (--memory)")
            .arg(QFileInfo(path).absoluteFilePath())
            .arg(header.width)
            .arg(header.height)
            .arg(MegabytesUp(needed))
            .arg(std::clamp(bandRows, 1, std::max(header.height, 1)))
            .arg(budget.bytes() / kMegabyte));
}

}  // namespace parketon::engine
