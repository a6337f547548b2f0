#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>

#include "base/text.h"
#include "image/codec.h"
#include "textread/textread.h"

namespace veltrane {

namespace {

// Lines the engine is less sure of than this (0 to 100) are left out.
constexpr float kMinLineConfidence = 50.0f;

struct TessDeleter {
    void operator()(tesseract::TessBaseAPI* api) const {
        api->End();
        delete api;
    }
};
using TessPtr = std::unique_ptr<tesseract::TessBaseAPI, TessDeleter>;

// One recogniser per thread, made on first use; nullptr when the engine cannot start.
tesseract::TessBaseAPI* thread_recogniser() {
    thread_local TessPtr api;
    thread_local bool tried = false;
    if (!tried) {
        tried = true;
        TessPtr made(new tesseract::TessBaseAPI());
        // Diagnostics go nowhere: standard error belongs to the calling program.
        made->SetVariable("debug_file", "/dev/null");
        if (made->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0) {
            made->SetPageSegMode(tesseract::PSM_AUTO);
            // Screen pixels carry no resolution; name a typical one instead of letting the
            // engine guess from the first lines.
            made->SetVariable("user_defined_dpi", "96");
            // UI text is small: 14-pixel type has an x-height of about 7 pixels, below the
            // engine's default floor of 10, which costs it the full stops at line ends.
            made->SetVariable("textord_min_xheight", "4");
            api = std::move(made);
        }
    }
    return api.get();
}

}  // namespace

bool is_dark_image(const Image& image) {
    const std::size_t n = std::size_t(image.width) * image.height;
    if (n == 0) return false;
    std::uint64_t sum = 0, count = 0;
    for (std::size_t i = 0; i < n; i += 7) {
        const std::uint8_t* p = image.rgba.data() + i * 4;
        sum += (3u * p[0] + 6u * p[1] + p[2]) / 10u;
        ++count;
    }
    return sum / count <= OCR_DARK_MEAN_LUMA;
}

Image prepare_for_recognition(const Image& image) {
    Image copy = image;
    if (is_dark_image(copy)) {
        for (std::size_t i = 0; i < copy.rgba.size(); i += 4) {
            copy.rgba[i] = 255 - copy.rgba[i];
            copy.rgba[i + 1] = 255 - copy.rgba[i + 1];
            copy.rgba[i + 2] = 255 - copy.rgba[i + 2];
        }
    }
    if (!copy.empty() && std::max(copy.width, copy.height) < OCR_UPSCALE_BELOW)
        copy = resize_image(copy, copy.width * 2, copy.height * 2, ResizeFilter::CatmullRom);
    return copy;
}

namespace {

// The grey picture that the engine reads (it thresholds grey faster than colour; the weights
// match the dark-image test). A picture that keeps its size goes straight to grey, inverted on
// the way when dark, so no colour copy of it is made.
std::vector<std::uint8_t> recognition_grey(const Image& image, std::uint32_t& width, std::uint32_t& height) {
    auto grey_of = [](const Image& img, bool invert) {
        const std::size_t n = std::size_t(img.width) * img.height;
        std::vector<std::uint8_t> grey(n);
        const std::uint8_t* p = img.rgba.data();
        const unsigned flip = invert ? 255u : 0u;
        for (std::size_t i = 0; i < n; ++i, p += 4)
            grey[i] = static_cast<std::uint8_t>((3u * (p[0] ^ flip) + 6u * (p[1] ^ flip) + (p[2] ^ flip)) / 10u);
        return grey;
    };
    if (std::max(image.width, image.height) < OCR_UPSCALE_BELOW) {
        const Image work = prepare_for_recognition(image);
        width = work.width;
        height = work.height;
        return grey_of(work, false);
    }
    width = image.width;
    height = image.height;
    return grey_of(image, is_dark_image(image));
}

}  // namespace

Result<std::string> recognize_text(const Image& image) {
    if (image.empty()) return fail("couldn't read the image");
    tesseract::TessBaseAPI* api = thread_recogniser();
    if (!api) return fail("macOS text recognition isn't available");

    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> grey = recognition_grey(image, width, height);
    // Tesseract's OpenMP teams spin against each other and make one recognition many times
    // slower than a single thread. With no active parallel level allowed, every parallel region
    // that this thread opens runs on it alone (the setting belongs to the calling thread).
    omp_set_max_active_levels(0);
    api->SetImage(grey.data(), int(width), int(height), 1, int(width));
    std::vector<std::uint8_t>().swap(grey);  // the engine keeps a copy of its own
    const int rc = api->Recognize(nullptr);
    if (rc != 0) {
        api->Clear();
        return fail("macOS couldn't read text in this image");
    }

    std::string text;
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it) {
        do {
            // The engine reads shapes such as QR modules as lines of junk with a low
            // confidence; real text, even small, scores far above this.
            if (it->Confidence(tesseract::RIL_TEXTLINE) < kMinLineConfidence) continue;
            std::unique_ptr<char[]> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!line) continue;
            const std::string decoded = utf8_lossy(line.get());
            std::string_view l = trim_ws(decoded);
            if (l.empty()) continue;
            if (!text.empty()) text += '\n';
            text += l;
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api->Clear();
    return std::string(trim_ws(text));
}

}  // namespace veltrane
