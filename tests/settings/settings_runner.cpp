// Opens the settings or the welcome window for the end-to-end tests:
//   settings_runner settings   the settings window with its description (app/entry.h)
//   settings_runner welcome    the welcome window; exits 3 when "Take a screenshot" was chosen
#include <cstring>
#include <memory>

#include "app/entry.h"
#include "app/windows.h"

int main(int argc, char** argv) {
    using namespace veltrane;
    const char* what = argc > 1 ? argv[1] : "settings";
    if (std::strcmp(what, "welcome") == 0) {
        auto try_it = std::make_shared<std::atomic<bool>>(false);
        const int rc = ui::run_window(window_options(welcome_window_description()), [&](ui::CreationContext& ctx) {
            return create_welcome_window(ctx, try_it);
        });
        return rc != 0 ? rc : (try_it->load() ? 3 : 0);
    }
    return ui::run_window(window_options(settings_window_description()), [](ui::CreationContext& ctx) { return create_settings_window(ctx); });
}
