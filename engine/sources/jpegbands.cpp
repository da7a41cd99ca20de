#include "engine/sources/jpegbands.h"

#include "core/fileopen.h"
#include "engine/sources/sourcesupport.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

// The library's headers need FILE and size_t declared first, and jerror.h needs jpeglib.h.
#include <jpeglib.h>

#include <jerror.h>

namespace parketon::engine {

namespace {

// The library reports failures through callbacks in C. Ours record the text and jump back
// to the C++ frame that made the call, which then throws: no exception crosses C frames, and
// nothing the library says reaches standard error.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
    bool truncated;
};

[[noreturn]] void Fail(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    manager->pub.format_message(info, manager->text);
    std::longjmp(manager->jump, 1);
}

// Warnings that mean pixels were lost: the data ended, or the entropy-coded data is corrupt.
// The library would carry on with grey or smeared rows; a cut of them is not the picture.
bool LosesPixels(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
            return true;
        default:
            return false;
    }
}

void Message(j_common_ptr info, int level) {
    if (level >= 0) return;  // trace output
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    ++manager->pub.num_warnings;
    if (!LosesPixels(manager->pub.msg_code)) return;  // e.g. stray bytes between markers
    manager->truncated = manager->pub.msg_code == JWRN_JPEG_EOF;
    Fail(info);
}

void Quiet(j_common_ptr) {}

// Runs one call into the library; false when it failed (the error manager holds why). Only
// trivially destructible state may live in the frames between here and the library.
template <typename Call>
bool Guarded(ErrorManager& manager, Call&& call) {
    if (setjmp(manager.jump) != 0) return false;
    call();
    return true;
}

class JpegBands final : public SequentialBands {
public:
    explicit JpegBands(const QString& path, bool grey = false, bool headerOnly = false)
        : path_(path), grey_(grey) {
        try {
            open(headerOnly);
        } catch (...) {
            close();
            throw;
        }
    }
    ~JpegBands() override { close(); }

    int width() const override { return width_; }
    int height() const override { return height_; }
    PixelLayout layout() const override {
        return greyOut_ ? PixelLayout::Grey8 : PixelLayout::Bgr8;
    }

    JpegInfo info() const {
        JpegInfo info;
        info.width = static_cast<int>(info_.image_width);
        info.height = static_cast<int>(info_.image_height);
        info.grey = IsGreyFile();
        info.sequential = !jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&info_));
        // The sizes in blocks, as the library sets them up when it reads the frame header.
        for (int c = 0; c < info_.num_components; ++c) {
            const jpeg_component_info& component = info_.comp_info[c];
            const std::uint64_t across = component.width_in_blocks;
            const std::uint64_t v = std::max(component.v_samp_factor, 1);
            const std::uint64_t down = (component.height_in_blocks + v - 1) / v * v;
            if (!info.sequential) info.coefficientBytes += across * down * DCTSIZE2 * sizeof(JCOEF);
            // A context of three groups of v block rows, and one group upsampled.
            info.rowBufferBytes += across * DCTSIZE * (v * DCTSIZE) * 4;
        }
        return info;
    }

private:
    void open(bool headerOnly = false) {
        close();
        FileHandle fd(OpenRegularFile(path_));
        file_ = ::fdopen(fd.get(), "rb");
        if (!file_) ThrowUnreadable(path_, SystemReason(errno));
        fd.release();
        info_.err = jpeg_std_error(&errors_.pub);
        errors_.pub.error_exit = Fail;
        errors_.pub.emit_message = Message;
        errors_.pub.output_message = Quiet;
        errors_.truncated = false;
        errors_.text[0] = '\0';
        if (!Guarded(errors_, [&] { jpeg_create_decompress(&info_); })) fail();
        created_ = true;
        int header = 0;
        if (!Guarded(errors_, [&] {
                jpeg_stdio_src(&info_, file_);
                header = jpeg_read_header(&info_, TRUE);
            })) {
            fail();
        }
        if (header != JPEG_HEADER_OK) ThrowUnreadable(path_, QStringLiteral("no picture"));
        if (headerOnly) return;
        // A progressive or multi-scan file needs every coefficient of the picture held until
        // its last scan.
        if (jpeg_has_multiple_scans(&info_)) {
            ThrowNotStreamable(path_, info_.progressive_mode ? QStringLiteral("progressive JPEG")
                                                             : QStringLiteral("multi-scan JPEG"));
        }
        cmyk_ = info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK;
        greyOut_ = false;
        if (cmyk_) {
            info_.out_color_space = JCS_CMYK;
            inverted_ = info_.saw_Adobe_marker;
        } else if (IsGreyFile()) {
            info_.out_color_space = JCS_GRAYSCALE;
            greyOut_ = grey_;
        } else {
            info_.out_color_space = JCS_EXT_BGR;  // straight into the band
        }
        if (!Guarded(errors_, [&] { jpeg_start_decompress(&info_); })) fail();
        width_ = static_cast<int>(info_.output_width);
        height_ = static_cast<int>(info_.output_height);
        row_.resize(static_cast<std::size_t>(width_) * info_.output_components);
    }

    // One component: grey, as the library decodes it.
    bool IsGreyFile() const { return info_.num_components == 1; }

    void close() {
        if (created_) jpeg_destroy_decompress(&info_);
        created_ = false;
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }

    [[noreturn]] void fail() const {
        if (errors_.truncated) ThrowUnreadable(path_, TruncatedReason());
        ThrowUnreadable(path_, OneLine(errors_.text));
    }

    // The rows given so far set the band's size and layout: a file that no longer matches
    // them (replaced while it was read) is refused rather than read into the wrong band.
    void restart() override {
        const int width = width_, height = height_;
        const PixelLayout before = layout();
        open();
        if (width_ != width || height_ != height || layout() != before) {
            ThrowUnreadable(path_, QStringLiteral("the file changed while it was read"));
        }
    }

    void skipRows(int count) override {
        while (count > 0) {
            JDIMENSION skipped = 0;
            if (!Guarded(errors_, [&] {
                    skipped = jpeg_skip_scanlines(&info_, static_cast<JDIMENSION>(count));
                })) {
                fail();
            }
            if (skipped == 0) ThrowUnreadable(path_, TruncatedReason());
            count -= static_cast<int>(skipped);
        }
    }

    void decodeRows(int count, unsigned char* dest, std::size_t stride) override {
        const bool direct = info_.out_color_space == JCS_EXT_BGR || greyOut_;
        for (int k = 0; k < count; ++k) {
            unsigned char* out = dest + stride * static_cast<std::size_t>(k);
            JSAMPROW row = direct ? out : row_.data();
            JDIMENSION got = 0;
            if (!Guarded(errors_, [&] { got = jpeg_read_scanlines(&info_, &row, 1); })) fail();
            if (got != 1) ThrowUnreadable(path_, TruncatedReason());
            if (!direct) convert(out);
        }
    }

    void convert(unsigned char* out) const {
        const unsigned char* in = row_.data();
        if (!cmyk_) {
            for (int x = 0; x < width_; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
            return;
        }
        CmykToBgr(in, width_, inverted_, out);
    }

    QString path_;
    bool grey_;             // the caller takes grey rows
    bool greyOut_ = false;  // and the file is grey: its rows as the library gives them
    std::FILE* file_ = nullptr;
    jpeg_decompress_struct info_{};
    ErrorManager errors_{};
    bool created_ = false;
    bool cmyk_ = false;
    bool inverted_ = false;
    int width_ = 0;
    int height_ = 0;
    std::vector<unsigned char> row_;  // one grey or CMYK row
};

}  // namespace

JpegInfo ProbeJpeg(const QString& path) {
    return JpegBands(path, false, true).info();
}

std::unique_ptr<BandSource> OpenJpegBands(const QString& path, bool grey) {
    return std::make_unique<JpegBands>(path, grey);
}

}  // namespace parketon::engine
