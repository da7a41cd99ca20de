#include "engine/sources/jpegbands.h"

#include "core/fileopen.h"
#include "engine/colour/colourtransform.h"
#include "engine/sources/sourcesupport.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

// The library's source of bytes, read from a descriptor through pread from an offset of its
// own, so that starting again at the top needs no new open of the file. At the end of the
// file it does what the library's stdio source does: a warning (a truncated file, for
// Message) and a fake end-of-image marker.
struct DescriptorSource {
    jpeg_source_mgr pub;
    int fd;
    std::uint64_t offset;
    bool startOfFile;
    JOCTET buffer[1 << 16];
};

void InitSource(j_decompress_ptr info) {
    reinterpret_cast<DescriptorSource*>(info->src)->startOfFile = true;
}

boolean FillInputBuffer(j_decompress_ptr info) {
    auto* source = reinterpret_cast<DescriptorSource*>(info->src);
    ssize_t got;
    do {
        got = ::pread(source->fd, source->buffer, sizeof source->buffer,
                      static_cast<off_t>(source->offset));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {  // a read error too, as the stdio source takes one
        if (source->startOfFile) ERREXIT(info, JERR_INPUT_EMPTY);
        WARNMS(info, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        got = 2;
    } else {
        source->offset += static_cast<std::uint64_t>(got);
    }
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = static_cast<std::size_t>(got);
    source->startOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
    jpeg_source_mgr* source = info->src;
    if (count <= 0) return;
    while (count > static_cast<long>(source->bytes_in_buffer)) {
        count -= static_cast<long>(source->bytes_in_buffer);
        FillInputBuffer(info);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void TermSource(j_decompress_ptr) {}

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
    /**
     * Reads the file open on `fd` from its start (through pread), which stays the caller's;
     * with `grey`, a grey file gives Grey8 rows.
     */
    JpegBands(const QString& path, int fd, bool grey = false, bool headerOnly = false)
        : path_(path), source_(std::make_unique<DescriptorSource>()), grey_(grey) {
        source_->fd = fd;
        try {
            open(headerOnly);
        } catch (...) {
            close();
            throw;
        }
    }
    ~JpegBands() override { close(); }

    /** Takes over the descriptor it reads, to close it when it goes. */
    void adopt(FileHandle& file) { owned_.reset(file.release()); }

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
        info.cmyk = info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK;
        info.profile = profile_;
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
                source_->offset = 0;  // from the start again, the file opened once
                source_->pub.init_source = InitSource;
                source_->pub.fill_input_buffer = FillInputBuffer;
                source_->pub.skip_input_data = SkipInputData;
                source_->pub.resync_to_restart = jpeg_resync_to_restart;
                source_->pub.term_source = TermSource;
                source_->pub.bytes_in_buffer = 0;
                source_->pub.next_input_byte = nullptr;
                info_.src = &source_->pub;
                // The ICC profile's markers are kept for jpeg_read_icc_profile.
                jpeg_save_markers(&info_, JPEG_APP0 + 2, 0xFFFF);
                header = jpeg_read_header(&info_, TRUE);
            })) {
            fail();
        }
        if (header != JPEG_HEADER_OK) ThrowUnreadable(path_, QStringLiteral("no picture"));
        readProfile();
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
            // A profile for other colours than CMYK is no help here: the standard one is used.
            cmykToSrgb_ = ColourTransform::CmykToSrgb(
                path_, SpaceOfProfile(profile_) == ProfileSpace::Cmyk ? profile_ : QByteArray(),
                inverted_);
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

    // The profile of the APP2 markers, in their order; none when they do not make a whole one
    // (a marker missing or numbered twice).
    void readProfile() {
        profile_.clear();
        JOCTET* data = nullptr;
        unsigned int length = 0;
        if (Guarded(errors_,
                    [&] {
                        if (!jpeg_read_icc_profile(&info_, &data, &length)) data = nullptr;
                    }) &&
            data != nullptr) {
            profile_ =
                QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
        }
        std::free(data);
    }

    // One component: grey, as the library decodes it.
    bool IsGreyFile() const { return info_.num_components == 1; }

    void close() {
        if (created_) jpeg_destroy_decompress(&info_);
        created_ = false;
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

    // The library skips rows without their colour conversion and upsampling, and whole groups of
    // block rows without their inverse DCT; the entropy-coded data is still decoded, so that
    // damage there still fails.
    void passRows(int count) override {
        // libjpeg-turbo 2.1 gives wrong rows after a skip that starts inside a row of blocks
        // (of a picture without vertical subsampling): the rows up to the next such row are
        // decoded and dropped, so that every skip starts where one begins.
        const auto group =
            static_cast<JDIMENSION>(info_.max_v_samp_factor * info_.min_DCT_scaled_size);
        while (count > 0 && group > 0 && info_.output_scanline % group != 0) {
            JSAMPROW row = row_.data();
            JDIMENSION got = 0;
            if (!Guarded(errors_, [&] { got = jpeg_read_scanlines(&info_, &row, 1); })) fail();
            if (got != 1) ThrowUnreadable(path_, TruncatedReason());
            --count;
        }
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
        cmykToSrgb_->convertCmyk(in, width_, out);
    }

    QString path_;
    FileHandle owned_;  // the descriptor read, once the source has it
    std::unique_ptr<DescriptorSource> source_;
    bool grey_;             // the caller takes grey rows
    bool greyOut_ = false;  // and the file is grey: its rows as the library gives them
    jpeg_decompress_struct info_{};
    ErrorManager errors_{};
    bool created_ = false;
    bool cmyk_ = false;
    bool inverted_ = false;
    std::shared_ptr<const ColourTransform> cmykToSrgb_;
    QByteArray profile_;
    int width_ = 0;
    int height_ = 0;
    std::vector<unsigned char> row_;  // one grey or CMYK row
};

}  // namespace

JpegInfo ProbeJpeg(const QString& path, int fd) {
    return JpegBands(path, fd, false, true).info();
}

JpegInfo ProbeJpeg(const QString& path) {
    const FileHandle file(OpenRegularFile(path));
    return ProbeJpeg(path, file.get());
}

std::unique_ptr<BandSource> OpenJpegBands(const QString& path, FileHandle& file, bool grey) {
    auto source = std::make_unique<JpegBands>(path, file.get(), grey);
    source->adopt(file);
    return source;
}

std::unique_ptr<BandSource> OpenJpegBands(const QString& path, bool grey) {
    FileHandle file(OpenRegularFile(path));
    return OpenJpegBands(path, file, grey);
}

}  // namespace parketon::engine
