/*
 * Gathers the environment's and the settings' theme texts and leaves the decision to theme_choice.
 */
#include "product_ui/theme_setting.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "config/config.h"

namespace veltrane::ui {

ThemeChoice chosen_theme() {
    std::optional<std::string_view> env;
    const char* e = std::getenv("VELTRANE_THEME");
    if (e != nullptr && is_valid_utf8(e)) env = e;
    std::optional<std::string> stored;
    if (!env) {
        if (auto cfg = load_config()) stored = cfg->appearance.theme;
    }
    // The view points into `stored`, which therefore has to outlive this call.
    return theme_choice(env, stored ? std::optional<std::string_view>(*stored) : std::nullopt);
}

}  // namespace veltrane::ui
