// Plays old-style metafiles with libwmf onto its built-in raster canvas (gd). libwmf parses the
// records and keeps the device context; gd draws with FreeType and the URW base fonts, so text in
// any character set comes out right. (Its SVG output writes text unescaped and breaks on "<", "&"
// and non-ASCII characters, so it is not used.)

#include "picture/wmfrender.h"

#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <libwmf/gd/gd.h>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Present only in sanitizer builds: the callback a fuzzer sets to save the input that killed
// the process.
extern "C" void __sanitizer_set_death_callback(void (*)()) __attribute__((weak));

namespace parketon::picture::detail {

namespace {

// libwmf leaves its gd canvas to the caller but does not export gd's destructor, so free it by
// the layout its public header gives (all of it comes from malloc).
void FreeCanvas(void* canvas) {
    auto* image = static_cast<gdImagePtr>(canvas);
    if (!image) return;
    if (image->_tpixels) {
        std::free(image->_tpixels);
    } else if (image->tpixels) {
        for (int y = 0; y < image->sy; ++y) std::free(image->tpixels[y]);
    }
    std::free(image->tpixels);
    if (image->pixels) {
        for (int y = 0; y < image->sy; ++y) std::free(image->pixels[y]);
        std::free(image->pixels);
    }
    if (image->clip) {
        std::free(image->clip->list);
        std::free(image->clip);
    }
    std::free(image->polyInts);
    std::free(image->style);
    std::free(image);
}

// Owns the libwmf session and the canvas it draws on.
class WmfSession {
public:
    WmfSession() {
        wmfAPI_Options options{};
        options.function = wmf_gd_function;
        const unsigned long flags =
            WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        if (wmf_api_create(&api_, flags, &options) != wmf_E_None) api_ = nullptr;
    }
    ~WmfSession() {
        if (!api_) return;
        FreeCanvas(WMF_GD_GetData(api_)->gd_image);
        wmf_api_destroy(api_);
    }
    WmfSession(const WmfSession&) = delete;
    WmfSession& operator=(const WmfSession&) = delete;

    wmfAPI* api() const { return api_; }

private:
    wmfAPI* api_ = nullptr;
};

}  // namespace

namespace {

int Int16At(const unsigned char* p) {
    return std::int16_t(std::uint16_t(p[0] | p[1] << 8));
}

// The window origin the records set first (SETWINDOWORG), else 0, 0: the placeable frame is
// given in the records' logical units, which libwmf shifts by that origin.
void FirstWindowOrigin(const unsigned char* data, std::size_t size, int& x, int& y) {
    x = y = 0;
    constexpr std::size_t kPlaceable = 22;
    if (size < kPlaceable + 18) return;
    std::size_t at = kPlaceable + 2 * std::size_t(data[kPlaceable + 2] | data[kPlaceable + 3] << 8);
    while (at + 6 <= size) {
        const std::size_t words = std::size_t(data[at]) | std::size_t(data[at + 1]) << 8 |
                                  std::size_t(data[at + 2]) << 16 | std::size_t(data[at + 3]) << 24;
        const int function = data[at + 4] | data[at + 5] << 8;
        if (function == 0 || words < 3 || words > (size - at) / 2) return;
        if (function == 0x020B && words >= 5) {
            y = Int16At(data + at + 6);
            x = Int16At(data + at + 8);
            return;
        }
        at += 2 * words;
    }
}

// The placeable header's frame in libwmf's device units (points, shifted by the window
// origin). What the records draw is placed in that frame, not stretched over its own extent.
bool PlaceableFrame(wmfAPI* api, const unsigned char* data, std::size_t size, wmfD_Rect& frame) {
    const wmfPlaceableMetaHeader& header = api->PlaceableMetaHeader;
    if (header.Inch == 0 || header.Left == header.Right || header.Top == header.Bottom)
        return false;
    int originX = 0, originY = 0;
    FirstWindowOrigin(data, size, originX, originY);
    const float scale = 72.0f / float(header.Inch);
    const float left = float(header.Left - originX) * scale;
    const float right = float(header.Right - originX) * scale;
    const float top = float(header.Top - originY) * scale;
    const float bottom = float(header.Bottom - originY) * scale;
    frame.TL.x = std::min(left, right);
    frame.BR.x = std::max(left, right);
    frame.TL.y = std::min(top, bottom);
    frame.BR.y = std::max(top, bottom);
    return true;
}

bool RenderInThisProcess(const unsigned char* data, std::size_t size, int width, int height,
                         WmfRendering& out) {
    WmfSession session;
    wmfAPI* api = session.api();
    if (!api) return false;
    // libwmf reads the buffer only; its signature lacks the const.
    if (wmf_mem_open(api, const_cast<unsigned char*>(data), long(size)) != wmf_E_None) return false;
    wmfD_Rect bbox{};
    if (wmf_scan(api, 0, &bbox) != wmf_E_None) return false;
    PlaceableFrame(api, data, size, bbox);  // the records' own extent only without a frame

    wmf_gd_t* device = WMF_GD_GetData(api);
    device->type = wmf_gd_image;
    device->bbox = bbox;
    device->width = unsigned(width);
    device->height = unsigned(height);
    if (wmf_play(api, 0, &bbox) != wmf_E_None || !device->gd_image) return false;

    const int* pixels = wmf_gd_image_pixels(device->gd_image);
    if (!pixels) return false;
    out.width = width;
    out.height = height;
    out.pixels.resize(std::size_t(width) * std::size_t(height));
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        // gd keeps 7 bits of transparency (127 = clear) above 24 bits of colour.
        const auto value = std::uint32_t(pixels[i]);
        const std::uint32_t clear = (value >> 24) & 0x7f;
        const std::uint32_t alpha = 255 - (clear * 255 + 63) / 127;
        out.pixels[i] = alpha << 24 | (value & 0xffffff);
    }
    return true;
}

}  // namespace

// libwmf dereferences null pointers on some malformed text records, so a metafile is played in
// a child process: a crash there is a file that is not valid, not the end of the program. The
// child draws into memory shared with this process and leaves with _exit, running nothing of
// this process's own shutdown.
bool RenderWmf(const unsigned char* data, std::size_t size, int width, int height,
               WmfRendering& out) {
    if (width <= 0 || height <= 0) return false;
    const std::size_t count = std::size_t(width) * std::size_t(height);
    const std::size_t bytes = count * sizeof(std::uint32_t);
    void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return false;
    const pid_t child = fork();
    if (child < 0) {
        munmap(shared, bytes);
        return false;
    }
    if (child == 0) {
        prctl(PR_SET_DUMPABLE, 0);  // a crash here leaves no core file behind
        // Nor may the parent's crash handlers run here (a fuzzer's or a sanitizer's would
        // report the contained crash as their own and write a crash file): the child dies
        // plainly by its signal.
        for (const int deadly : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP})
            std::signal(deadly, SIG_DFL);
        if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
        WmfRendering rendering;
        const bool drawn = RenderInThisProcess(data, size, width, height, rendering) &&
                           rendering.pixels.size() == count;
        if (drawn) std::memcpy(shared, rendering.pixels.data(), bytes);
        _exit(drawn ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            munmap(shared, bytes);
            return false;
        }
    }
    const bool drawn = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (drawn) {
        const auto* pixels = static_cast<const std::uint32_t*>(shared);
        out.width = width;
        out.height = height;
        out.pixels.assign(pixels, pixels + count);
    }
    munmap(shared, bytes);
    return drawn;
}

}  // namespace parketon::picture::detail
