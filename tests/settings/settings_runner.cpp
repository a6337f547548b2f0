// Opens the settings or the welcome window for the end-to-end tests:
//   settings_runner settings   the settings window with its description
//   settings_runner welcome    the welcome window; exits 3 when "Take a screenshot" was chosen
#include <cstring>
#include <memory>

#include "app/windows.h"
#include "settings/settings_window.h"

int main(int argc, char** argv) {
    using namespace veltrane;
    const char* what = argc > 1 ? argv[1] : "settings";
    if (std::strcmp(what, "welcome") == 0) {
        auto try_it = std::make_shared<std::atomic<bool>>(false);
        const int rc = ui::run_window(welcome_window_desc(), [&](ui::CreationContext& ctx) {
            return create_welcome_window(ctx, try_it);
        });
        return rc != 0 ? rc : (try_it->load() ? 3 : 0);
    }
    return ui::run_window(settings_window_desc(), [](ui::CreationContext& ctx) { return create_settings_window(ctx); });
}
