// Outside text in other scripts in the settings window: an e-mail address and a save folder that
// DM Sans cannot draw come from the system's fonts, not as the stand-in "?".
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "settings/window_driver.h"

using namespace veltrane;
using namespace veltrane::testing;

namespace {

// The screen's pixels under an item of the frame.
std::vector<std::uint32_t> pixels_of(const UiFrame& f, const UiItem& item) {
    std::vector<std::uint32_t> out;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return out;
    const int w = static_cast<int>(item.w), h = static_cast<int>(item.h);
    XImage* img = XGetImage(d, DefaultRootWindow(d), f.window_x + static_cast<int>(item.x),
                            f.window_y + static_cast<int>(item.y), w, h, AllPlanes, ZPixmap);
    if (img != nullptr) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out.push_back(static_cast<std::uint32_t>(XGetPixel(img, x, y) & 0xFFFFFF));
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return out;
}

bool has_glyphs(const std::vector<std::uint32_t>& px) {
    for (std::uint32_t p : px)
        if (p != px.front()) return true;
    return false;
}

class ScriptsWindowTest : public WindowTest {
protected:
    struct Shown {
        std::vector<std::uint32_t> account, folder;
    };
    // Opens the window signed in as `email` with `folder` as the save folder and reads the pixels of
    // the account line and of the folder field once they are drawn.
    Shown show(const std::string& email, const std::string& folder) {
        put_file(config_file(), "onboarded = true\n[account]\nserver = \"http://127.0.0.1:9\"\ntoken = \"tok\"\n"
                                "email = \"" + email + "\"\n[save]\nfolder = \"" + folder + "\"\n");
        d.start();
        Shown out;
        const std::string title = "Signed in as " + email;
        auto text_item = [&](const UiFrame& f) -> const UiItem* {
            for (const UiItem& i : f.items)
                if (i.text == title) return &i;
            return nullptr;
        };
        EXPECT_TRUE(wait_until([&] {
            const UiFrame f = d.last_frame();
            const UiItem* i = text_item(f);
            return i != nullptr && has_glyphs(out.account = pixels_of(f, *i));
        })) << title;
        // The folder field is further down.
        EXPECT_TRUE(wait_until([&] {
            const UiFrame f = d.last_frame();
            const UiItem* i = f.find("folder", "folder_path");
            if (i == nullptr || i->text != folder) return false;
            if (i->y + i->h > static_cast<float>(f.height) - 20) {
                d.wheel(2);
                return false;
            }
            return has_glyphs(out.folder = pixels_of(f, *i));
        })) << folder;
        d.request_close();
        EXPECT_TRUE(d.wait_exit());
        return out;
    }
    fs::path config_file() const { return d.config_file(); }
};

}  // namespace

TEST_F(ScriptsWindowTest, CyrillicEMailAndJapaneseFolderAreNotDrawnAsQuestionMarks) {
    const std::string base = d.home().string() + "/";
    const Shown unknown = show("????@??????.??", base + "???????????" "/??");
    const Shown cyrillic = show("\u0438\u0432\u0430\u043D@\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444",
                                base + "\u0418\u0437\u043E\u0431\u0440\u0430\u0436\u0435\u043D\u0438\u044F/\u622A\u56FE");
    ASSERT_FALSE(unknown.account.empty());
    ASSERT_FALSE(cyrillic.account.empty());
    EXPECT_TRUE(cyrillic.account != unknown.account);
    EXPECT_TRUE(cyrillic.folder != unknown.folder);
}
