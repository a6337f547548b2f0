// JPEG decoding (colour, greyscale, CMYK) to RGBA and baseline 4:4:4 encoding with libjpeg.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#include "image/codec.h"
#include "image/codec_internal.h"

namespace veltrane {
namespace {

// More scans than any real progressive file has; hostile files with thousands of tiny scans take minutes.
constexpr int kMaxScans = 1000;

// libjpeg's error manager extended with a way out: the handlers get back from `cinfo->err` to this
// struct, leave the reason in `text` and jump to `jump`.
struct JpegError {
    jpeg_error_mgr mgr;  // first member: libjpeg hands us a pointer to it
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX] = {};
};

// libjpeg requires that its error exit does not return. The jump is valid only while the function
// that called setjmp is still running, so libjpeg calls that may fail belong inside read_jpeg_into
// or write_jpeg_into.
[[noreturn]] void fail_jump(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->text);
    std::longjmp(err->jump, 1);
}

void on_error_exit(j_common_ptr cinfo) { fail_jump(cinfo); }

// Warnings are ignored, except that data ending early is an error: libjpeg would otherwise pad the
// picture with grey and call it a success.
void on_message(j_common_ptr cinfo, int level) {
    // Negative levels are warnings; trace messages have levels from 0 up and are dropped too.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) fail_jump(cinfo);
}

void on_progress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    // The type is tested before the scan number is read, since that field exists only in a
    // decompressor. Scan 1000 still passes and scan 1001 ends the decode.
    if (cinfo->is_decompressor && d->input_scan_number > kMaxScans) {
        auto* err = reinterpret_cast<JpegError*>(cinfo->err);
        std::snprintf(err->text, sizeof err->text, "too many scans");
        std::longjmp(err->jump, 1);
    }
}

void install_error_handlers(JpegError& err) {
    // This fills in the whole manager with defaults, so the two replacements have to come after
    // it.
    jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error_exit;
    err.mgr.emit_message = on_message;
}

// CMYK (or YCCK converted by libjpeg) samples to RGB in place; Adobe files store the inks inverted.
void cmyk_row_to_rgba(std::uint8_t* row, std::uint32_t width, bool inverted) {
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t* p = row + std::size_t(x) * 4;
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        // From here 255 means no ink, so each colour is simply scaled by black. Values 128 and 128
        // give (16384 + 127) / 255 = 64; adding 127 rounds to nearest.
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        p[0] = std::uint8_t((c * k + 127) / 255);
        p[1] = std::uint8_t((m * k + 127) / 255);
        p[2] = std::uint8_t((y * k + 127) / 255);
        p[3] = 255;
    }
}

// libjpeg leaves by longjmp to the setjmp here; this frame holds only trivially destructible objects
// and the pixels belong to the caller.
bool read_jpeg_into(jpeg_decompress_struct& cinfo, JpegError& err, jpeg_progress_mgr& progress, std::string_view bytes,
                    Image& out) {
    // setjmp returns 0 at first; an error in any call below comes back here with 1, and the reason
    // is already in `err.text`.
    if (setjmp(err.jump)) return false;
    // Creating the object clears everything but the error manager and client pointer, so
    // `progress` can be set only afterwards.
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    {
        // The inner block destroys this string before the next libjpeg call, because a longjmp
        // must not skip a destructor.
        const std::string too_big = codec::check_dimensions(cinfo.image_width, cinfo.image_height);
        if (!too_big.empty()) {
            std::snprintf(err.text, sizeof err.text, "%s", too_big.c_str());
            return false;
        }
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // libjpeg turns YCCK into CMYK but not CMYK into RGB, so those files are read as inks and
    // converted row by row below. Both choices give four bytes a pixel, so rows fit the picture
    // directly.
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 4) {
        std::snprintf(err.text, sizeof err.text, "unsupported colour layout");
        return false;
    }
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    out.rgba.resize(std::size_t(out.width) * out.height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixel(0, cinfo.output_scanline);
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
            std::snprintf(err.text, sizeof err.text, "the file is truncated");
            return false;
        }
        if (cmyk) cmyk_row_to_rgba(row, out.width, cinfo.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

bool write_jpeg_into(jpeg_compress_struct& cinfo, JpegError& err, const Image& image, int quality,
                     unsigned char** buffer, unsigned long* size) {
    if (setjmp(err.jump)) return false;
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBA;  // alpha is ignored
    // The defaults depend on the input colour space, so that is set first. They also reset quality
    // and sampling, which therefore follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // The defaults store colour at reduced resolution; factors of 1 for each component keep it at
    // full size.
    for (int i = 0; i < cinfo.num_components; ++i) {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    cinfo.optimize_coding = FALSE;
    cinfo.write_JFIF_header = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.pixel(0, cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

}  // namespace

namespace codec {

Result<Image> decode_jpeg(std::string_view bytes) {
    // Zeroed so that jpeg_destroy_decompress below also works when creating the object failed: it
    // skips one without a memory manager.
    jpeg_decompress_struct cinfo{};
    JpegError err;
    install_error_handlers(err);
    cinfo.err = &err.mgr;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = on_progress;
    Image image;
    bool ok = false;
    try {
        // Objects with destructors live in this frame, outside the reach of the longjmp, so the
        // pixels are released normally after an error.
        ok = read_jpeg_into(cinfo, err, progress, bytes, image);
    } catch (const std::bad_alloc&) {
        std::snprintf(err.text, sizeof err.text, "out of memory");
    }
    jpeg_destroy_decompress(&cinfo);
    if (!ok) return failf("couldn't decode JPEG: {}", err.text);
    return image;
}

}  // namespace codec

Result<std::string> encode_jpeg(const Image& image, int quality) {
    if (image.empty()) return failf("couldn't encode JPEG: the image has no pixels ({} x {})", image.width, image.height);
    if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
        return failf("couldn't encode JPEG: the image is too large ({} x {} pixels; at most {} a side)", image.width,
                     image.height, JPEG_MAX_DIMENSION);
    if (image.rgba.size() != std::size_t(image.width) * image.height * 4)
        return fail("couldn't encode JPEG: the pixel buffer does not match the image size");
    // Out-of-range qualities are clamped rather than refused: 0 becomes 1 and 150 becomes 100.
    quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;

    jpeg_compress_struct cinfo{};
    JpegError err;
    install_error_handlers(err);
    cinfo.err = &err.mgr;
    // A null buffer makes jpeg_mem_dest allocate its own and grow it as needed.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::string out;
    bool ok = false;
    try {
        ok = write_jpeg_into(cinfo, err, image, quality, &buffer, &size);
        if (ok) out.assign(reinterpret_cast<char*>(buffer), size);
    } catch (const std::bad_alloc&) {
        // The copy into `out` can throw after the encode has succeeded, when `ok` is already true,
        // so it is reset here.
        ok = false;
        std::snprintf(err.text, sizeof err.text, "out of memory");
    }
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    if (!ok) return failf("couldn't encode JPEG: {}", err.text);
    return out;
}

}  // namespace veltrane
