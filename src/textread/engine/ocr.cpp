#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>

#include "base/text.h"
#include "image/codec.h"
#include "textread/textread.h"
#include "textread/textread_internal.h"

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

Result<std::string> engine_recognize_text(const Image& image) {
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
