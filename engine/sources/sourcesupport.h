#pragma once

// What the band sources of compressed formats share: their failures, the pixel conversions to
// BGR, and the bookkeeping of bands that a decoder can only produce in order.

#include "core/errors.h"
#include "engine/sources/bandsource.h"

#include <QRgb>
#include <QString>

#include <cstddef>
#include <vector>

namespace parketon::engine {

/**
 * A picture whose layout cannot be read a band at a time (an interlaced PNG, a progressive
 * JPEG, a TIFF layout only read whole): the caller decodes it whole instead, if the memory
 * budget allows.
 */
class ENotStreamable : public Error {
public:
    using Error::Error;
};

/** "Cannot read picture "<absolute path>": <reason>", the reason made one line. */
[[noreturn]] void ThrowUnreadable(const QString& path, const QString& reason);

/** "Picture "<absolute path>" cannot be read band by band (<why>)". */
[[noreturn]] void ThrowNotStreamable(const QString& path, const QString& why);

/** The reason given for a file that ends before its picture does. */
QString TruncatedReason();

/** A library's message as one line: line breaks become spaces, the ends are trimmed. */
QString OneLine(const char* text);

/** A 16-bit sample rounded to 8 bits. */
constexpr unsigned char Round16To8(unsigned value) {
    return static_cast<unsigned char>((value * 255u + 32767u) / 65535u);
}

/** How a row's samples lie: grey or RGB, 8 or 16 bits, with or without alpha. */
struct SampleLayout {
    enum class Alpha { None, Straight, Premultiplied };
    int colours = 3;          // 1 (grey) or 3 (red, green, blue)
    int samplesPerPixel = 3;  // colours, the alpha sample if any, and samples that are ignored
    int bits = 8;             // 8 or 16; 16-bit samples in the machine's byte order
    Alpha alpha = Alpha::None;
};

/**
 * Converts one row of `width` pixels to BGR. A 16-bit sample is rounded to 8 bits; alpha is
 * composited over `background` at the samples' own depth, rounded, before that.
 */
void ConvertRow(const void* samples, int width, const SampleLayout& layout, QRgb background,
                unsigned char* bgr);

/** The layout that holds every bit of samples laid out as `layout`: grey ones in a grey layout. */
PixelLayout NativeLayout(const SampleLayout& layout);

/**
 * Converts one row of `width` pixels to `out`, the one conversion of every source: to Bgr8
 * as ConvertRow; to a layout that holds the samples, exactly (grey repeated in red, green and
 * blue, a missing alpha made opaque, premultiplied alpha undone as Pillow does: c × full / a
 * rounded down); 16-bit samples to Bgra8 rounded to 8 bits. Grey samples go into a grey layout
 * the same way, one sample a pixel: alpha kept or laid over the background's GreyLevel, 16 bits
 * kept or rounded. Colour samples into a grey layout throw std::logic_error.
 */
void ConvertRowTo(const void* samples, int width, const SampleLayout& layout, PixelLayout out,
                  QRgb background, unsigned char* dest);

/**
 * A band source that keeps the last band it gave, so that a band that starts inside it
 * (overlapping tiles) takes those rows from memory and asks its decoder only for the rest.
 */
class CachedBands : public BandSource {
public:
    void readRows(int top, int count, unsigned char* dest, std::size_t stride) final;
    void readOnlyForward() override {
        forwardOnly_ = true;
        kept_ = {};
        keptCount_ = 0;
    }

protected:
    /** Produces rows top .. top + count - 1, count > 0, all inside the picture. */
    virtual void produceRows(int top, int count, unsigned char* dest, std::size_t stride) = 0;

private:
    std::vector<unsigned char> kept_;
    int keptTop_ = 0;
    int keptCount_ = 0;
    bool forwardOnly_ = false;  // no copy kept: no band starts inside the one before
};

/**
 * Bands of a decoder that gives rows only in order from the top: rows above the band are
 * skipped, and a band above the decoder's position starts the decoder again.
 */
class SequentialBands : public CachedBands {
public:
    /** Decodes the rows after the last one given, when checksAtEnd(). */
    void verifyRest() final;
    /**
     * Passes the decoder over the rows up to top + count (passRows); nothing when it is past
     * them already (the next band starts it again if it must).
     */
    void skipRows(int top, int count) final;

protected:
    /** Whether the format checks its data at their end, so that verifyRest must read on. */
    virtual bool checksAtEnd() const { return false; }
    void produceRows(int top, int count, unsigned char* dest, std::size_t stride) final;

    /** Starts again at the first row. */
    virtual void restart() = 0;
    /** Passes over the next `count` rows. */
    virtual void passRows(int count) = 0;
    /** Decodes the next `count` rows as BGR. */
    virtual void decodeRows(int count, unsigned char* dest, std::size_t stride) = 0;

private:
    int next_ = 0;  // the row the decoder gives next; past the end when it must restart
};

/** A file descriptor closed when it goes. */
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() { reset(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    /** Gives the descriptor up to someone who closes it. */
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

}  // namespace parketon::engine
