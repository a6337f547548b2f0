#pragma once
// Image files: PNG, JPEG and TIFF decoding to 8-bit RGBA and encoding, resampling.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/geometry.h"
#include "image/image.h"

namespace veltrane {

// Decodes PNG, JPEG or TIFF (chosen by the file's signature) into 8-bit RGBA. Errors read
// "unsupported image format" or "couldn't decode PNG: ..." (JPEG, TIFF); images of more than 2^28
// pixels are refused before any pixel memory is taken.
Result<Image> decode_image(std::string_view bytes);
Result<Image> read_image_file(const std::filesystem::path& path);

// Reads a PNG, JPEG or TIFF file named by the user: the name's extension (png, apng, jpg, jpeg,
// jfif, tif, tiff in any case) decides the format before anything is read, only a regular file of
// at most 2 GiB is read (a pipe or a device may never end), and its first bytes must announce
// that format. Errors: the system's text, "the path contains a NUL character", "unsupported image
// format", "not a regular file", "the file is too large", "the file isn't a readable PNG image"
// (JPEG, TIFF), or the decoder's.
Result<Image> load_image_file(const std::filesystem::path& path);

// Width and height of a PNG file from its header, without decoding it. Nothing when the file
// cannot be read, is no PNG, or a side is 0.
std::optional<PixelSize> read_png_size(const std::filesystem::path& path);

// A valid 8-bit RGBA PNG of the image (adaptive filtering, fast deflate, large images on several
// threads). An image with a side of 0 is refused.
Result<std::string> encode_png(const Image& image);

// The same PNG in the pieces it was made in (a chunk for each band of rows, compressed on its own
// thread), for a writer that takes them one after the other: a screen's compressed bands are not
// copied into one buffer first.
struct PngPieces {
    std::vector<std::string_view> parts;                  // the file's bytes, in order
    std::vector<std::unique_ptr<std::uint8_t[]>> storage;  // what the parts point into
    std::size_t size() const;
    std::string joined() const;
};
Result<PngPieces> encode_png_pieces(const Image& image);
// Writes encode_png's bytes to a file (created or truncated).
Status write_png_file(const Image& image, const std::filesystem::path& path);

// Baseline JPEG, 4:4:4 sampling; alpha is dropped. quality 1..100.
Result<std::string> encode_jpeg(const Image& image, int quality);

// An 8-bit RGBA TIFF (straight alpha, LZW). An image with a side of 0 is refused.
Result<std::string> encode_tiff(const Image& image);

enum class ResizeFilter { Triangle, CatmullRom, Area };
// Resamples to exactly width x height (0 counts as 1): separable, vertical pass first in floating
// point, channels (alpha too, not premultiplied) rounded and clamped at the end. Triangle and
// Catmull-Rom (B = 0, C = 1/2) widen their support by the reduction ratio when shrinking; Area takes
// the coverage-weighted mean of the source under each pixel and interpolates linearly when enlarging.
Image resize_image(const Image& image, std::uint32_t width, std::uint32_t height, ResizeFilter filter);

// Area averaging as pictures arrive row by row: holds one output row per pass of the target's
// width, never the source. The target is clamped to 1 .. the source's size on each side. Rows are
// filtered horizontally first, so results may differ from resize_image's by one step.
class AreaShrinker {
public:
    AreaShrinker(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t width, std::uint32_t height);
    ~AreaShrinker();
    AreaShrinker(AreaShrinker&&) noexcept;
    AreaShrinker& operator=(AreaShrinker&&) noexcept;
    // The next source row: src_width RGBA pixels. Rows beyond src_height are ignored.
    void add_row(const std::uint8_t* rgba);
    // The picture, once every source row has been added (rows never added count as black).
    Image take();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Decodes a PNG file straight to the size `size_for` picks from the picture's width and height:
// the file is read in pieces and its rows go through an AreaShrinker, so memory stays at a few
// rows however large the picture is. A target larger than the picture decodes it whole (it is
// small) and enlarges it as resize_image's Area does. Interlaced pictures above 4 million pixels
// are shrunk from their last Adam7 pass alone (every other row). Only a regular file of at most
// 2 GiB is read, opened without blocking; pictures of more than 2^28 pixels are refused.
// `cancelled`, asked between rows, stops the decoding (an error).
using SizeFor = std::function<PixelSize(std::uint32_t width, std::uint32_t height)>;
Result<Image> decode_png_file_resized(const std::filesystem::path& path, const SizeFor& size_for,
                                      const std::function<bool()>& cancelled = {});

// The rectangle (clipped to the image) as a new image.
Image crop_image(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);

}  // namespace veltrane
