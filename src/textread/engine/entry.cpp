// The entry point of the module "veltrane-textread" (Tesseract and zxing-cpp live only here).
#include "textread/textread_internal.h"

extern "C" __attribute__((visibility("default"))) const veltrane::TextReadApi* veltrane_textread_api() {
    static const veltrane::TextReadApi api{veltrane::engine_read_qr_codes, veltrane::engine_recognize_text};
    return &api;
}
