// The editor end to end under an X server of its own: marks, keys and toolbar clicks, uploads
// against the loopback service, text and QR reading; driven with xdotool, read back with xclip,
// the UI log and the service's record.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "annotate/render.h"
#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "capture/history.h"
#include "e2e_fixture.h"
#include "fixture/fixture_server.h"
#include "fixture/test_window.h"
#include "fixture/window_manager.h"
#include "image/codec.h"
#include "platform/screen.h"
#include "platform/x11.h"
#include "platform/xlib.h"
#include "textread/image_fixture.h"

namespace veltrane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::run;
using testing::TestWindow;
using testing::TestWindowStyle;
using testing::wait_until;
const std::string& DRIVER = testing::OVERLAY_DRIVER;

// A picture with some structure, so that a shifted crop or a misplaced mark shows.
Image pattern(std::uint32_t w, std::uint32_t h) {
    Image img(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = img.pixel(x, y);
            // Red falls by one every 4 columns and repeats after 240; green rises by one every 5
            // rows and repeats after 250. Pixel (100, 100) gets red 200 - 25 = 175 and green 180 +
            // 20 = 200.
            p[0] = std::uint8_t(200 - (x / 4) % 60), p[1] = std::uint8_t(180 + (y / 5) % 50), p[2] = 230, p[3] = 255;
        }
    return img;
}

// The loopback service: uploads, device sign-in; replies set by the test.
struct Service {
    testing::FixtureServer server;
    // Guards the fields below, which the handlers use while serving requests. Tests set the
    // replies directly only before the overlay starts, while it cannot send a request yet; later
    // access to them goes through the methods.
    std::mutex mutex;
    std::condition_variable cv;
    int upload_status = 200;
    std::string upload_reply = R"({"url":"https://vel.to/abc","quick":false})";
    bool hold_uploads = false;  // an upload waits until released
    std::string poll_status = "pending";
    int starts = 0, polls = 0;
    int uploads_started = 0;  // uploads that reached the service (the history entry is written by then)

    Service() {
        server.server().Post("/api/images", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            ++uploads_started;
            cv.notify_all();
            cv.wait(lock, [&] { return !hold_uploads; });
            res.status = upload_status;
            res.set_content(upload_reply, "application/json");
        });
        server.server().Post("/api/device/start", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            ++starts;
            res.set_content(R"({"device_code":"dev","user_code":"WXYZ","verify_url":"https://vel.to/device",)"
                            R"("interval":1,"expires_in":600})",
                            "application/json");
        });
        server.server().Post("/api/device/poll", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            ++polls;
            res.set_content(json{{"status", poll_status}, {"token", "tok2"}, {"email", "a@b.c"}}.dump(),
                            "application/json");
        });
        server.start();
    }
    void release_uploads() {
        std::lock_guard lock(mutex);
        hold_uploads = false;
        cv.notify_all();
    }
    bool wait_upload_started(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return uploads_started > 0; });
    }
    int count(int Service::*field) {
        std::lock_guard lock(mutex);
        return this->*field;
    }
    // A held upload's handler reads the members after its release: the server, and with it every
    // handler, ends before they do.
    ~Service() {
        release_uploads();
        server.stop();
    }
};

class EditorE2E : public testing::OverlayE2EFixture {
protected:
    void SetUp() override {
        OverlayE2EFixture::SetUp();
        if (HasFatalFailure()) return;
        fs::create_directories(support());
        // A stand-in for the system's link opener: it only notes what it was asked to open.
        fs::create_directories(home_.path() / "bin");
        std::ofstream(home_.path() / "bin/xdg-open") << "#!/bin/sh\necho \"$@\" >> \"$HOME/opened.txt\"\n";
        fs::permissions(home_.path() / "bin/xdg-open", fs::perms::owner_all);
    }
    void TearDown() override {
        if (other_) XCloseDisplay(other_);
        if (HasFailure())  // what the overlay showed last
            for (const auto& it : items()) std::fprintf(stderr, "ui: %s\n", it.dump().c_str());
        if (child_.pid() > 0 && !child_.try_wait()) child_.kill();
    }

    fs::path ui_log() const { return home_.path() / "ui.log"; }

    // Has to come before start for the overlay to launch with these values. The stream creates no
    // directories, so it relies on SetUp having made support().
    void settings(const std::string& toml) { std::ofstream(support() / "config.toml") << toml; }

    // The overlay in capture mode; back once it has drawn its first frame.
    void start() {
        SpawnOptions o;
        o.env = {"HOME=" + home_.path().string(), "OVERLAY_DRIVER_LOG=" + spawn_log().string(),
                 "VELTRANE_TEST_UI_LOG=" + ui_log().string(), "VELTRANE_THEME=light",
                 "VELTRANE_SERVER=" + service_.server.url(),
                 "PATH=" + (home_.path() / "bin").string() + ":" + std::getenv("PATH")};
        o.unset_env = {"VELTRANE_CONFIG"};
        auto child = spawn({DRIVER, "--capture"}, o);
        ASSERT_TRUE(child) << child.error().full();
        child_ = std::move(*child);
        ASSERT_TRUE(wait_item([](const json& it) { return it["kind"] == "hint_pill"; })) << "the overlay never drew";
    }

    // The last frame of the UI log.
    std::vector<json> items() {
        auto text = read_file_capped(ui_log(), 1 << 26);
        if (!text) return {};
        auto end = text->find_last_not_of('\n');
        if (end == std::string::npos) return {};
        auto start = text->rfind('\n', end);
        auto line = text->substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
        auto j = json::parse(line, nullptr, false);
        if (j.is_discarded()) return {};
        return j["items"].get<std::vector<json>>();
    }
    std::optional<json> find(const std::function<bool(const json&)>& match) {
        for (const auto& it : items())
            if (match(it)) return it;
        return std::nullopt;
    }
    bool wait_item(const std::function<bool(const json&)>& match) {
        return wait_until([&] { return find(match).has_value(); });
    }
    // The item shows in a frame in which no floating area is still being measured.
    bool wait_clickable(const std::function<bool(const json&)>& match) {
        return wait_until([&] {
            bool found = false;
            for (const auto& it : items()) {
                if (it["kind"] == "area" && it["text"] == "appearing") return false;
                found = found || match(it);
            }
            return found;
        });
    }
    static std::function<bool(const json&)> labelled(std::string label, std::string text = "") {
        return [label, text](const json& it) {
            return it["label"] == label && (text.empty() || it["text"] == text);
        };
    }
    // Clicks the centre of the item with that label once it shows (the window may have moved:
    // the sign-in panel's own).
    void click_item(const std::string& label) {
        ASSERT_TRUE(wait_clickable(labelled(label))) << "no " << label;
        auto at = screen_centre(label);
        ASSERT_TRUE(at);
        click(at->first, at->second);
    }
    // The screen position of the centre of the item with that label in the last frame.
    std::optional<std::pair<int, int>> screen_centre(const std::string& label) {
        auto text = read_file_capped(ui_log(), 1 << 26);
        if (!text) return std::nullopt;
        auto end = text->find_last_not_of('\n');
        if (end == std::string::npos) return std::nullopt;
        auto start = text->rfind('\n', end);
        auto j = json::parse(text->substr(start == std::string::npos ? 0 : start + 1), nullptr, false);
        if (j.is_discarded()) return std::nullopt;
        for (const auto& it : j["items"])
            if (it["label"] == label) {
                const auto r = it["rect"];
                return std::pair{j["window"][0].get<int>() + int(r[0].get<double>() + r[2].get<double>() / 2),
                                 j["window"][1].get<int>() + int(r[1].get<double>() + r[3].get<double>() / 2)};
            }
        return std::nullopt;
    }

    // Whether the keyboard is out of other clients' reach: a second client's XGrabKeyboard gets
    // AlreadyGrabbed (a grab it gets is let go at once).
    bool keyboard_held() {
        if (!other_) other_ = XOpenDisplay(nullptr);
        const int r = XGrabKeyboard(other_, DefaultRootWindow(other_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (r == GrabSuccess) XUngrabKeyboard(other_, CurrentTime);
        XSync(other_, False);
        return r == AlreadyGrabbed;
    }
    bool wait_keyboard(bool held) {
        return wait_until([&] { return keyboard_held() == held; }, std::chrono::seconds(5));
    }

    // Puts the pointer on the centre of the item with that label once it shows.
    void hover_item(const std::string& label) {
        ASSERT_TRUE(wait_clickable(labelled(label))) << "no " << label;
        auto at = screen_centre(label);
        ASSERT_TRUE(at);
        run({"xdotool", "mousemove", std::to_string(at->first), std::to_string(at->second)});
    }
    bool wait_tool(const std::string& tooltip) { return wait_item(labelled(tooltip, "selected")); }

    void type(const std::string& t) { run({"xdotool", "type", t}); }

    // A selection (100, 100)-(700, 500); the tool becomes Arrow once it is kept.
    void select() {
        drag(100, 100, 700, 500);
        ASSERT_TRUE(wait_tool("Arrow  (A)")) << "no selection";
    }

    std::optional<int> exit_status() { return child_.wait_for(std::chrono::seconds(15)); }

    std::optional<std::string> wait_clipboard_text(const std::string& want) {
        return wait_clipboard("UTF8_STRING", [&](const std::string& s) { return s == want; });
    }

    // What the copy must hold: the marks drawn on the crop of the screen at (100, 100).
    Image expected(const Image& crop, const std::vector<Annotation>& marks) {
        // On a render failure the test is marked failed and an empty image is returned, as
        // ASSERT_TRUE cannot be used in a function that returns a value.
        auto r = render_annotations(crop, marks, 1920);
        EXPECT_TRUE(r);
        return r ? *r : Image();
    }

    // The pattern on screen, the overlay started over it and the selection made; the crop of the
    // screen that the selection holds.
    std::optional<Image> start_over_pattern() {
        picture_.emplace(d(), 0, 0, pattern(900, 700), "", TestWindowStyle{.popup = true});
        auto crop = screen_->capture_area({100, 100, 600, 400});
        if (!crop) return std::nullopt;
        start();
        select();
        return std::move(*crop);
    }
    // The overlay ended well, leaving a PNG on the clipboard.
    std::optional<Image> copied_image() {
        EXPECT_EQ(exit_status(), 0);
        return clipboard_image();
    }

    Service service_;
    std::optional<TestWindow> picture_;
    Display* other_ = nullptr;  // a second X client
};

TEST_F(EditorE2E, RectangleThenCopyIsTheRenderedMarkPixelForPixel) {
    auto crop = start_over_pattern();
    ASSERT_TRUE(crop);
    keys("r");
    ASSERT_TRUE(wait_tool("Rectangle  (R)"));
    drag(200, 200, 400, 350);
    // The undo button shows that the drag has been handled; copying sooner could miss the mark.
    ASSERT_TRUE(wait_item(labelled("Undo  (Ctrl+Z)"))) << "the mark made no undo step";
    keys("ctrl+c");
    auto img = copied_image();
    ASSERT_TRUE(img);
    // The drag from (200, 200) to (400, 350) less the selection's origin gives x 100, y 100, width
    // 200, height 150.
    EXPECT_TRUE(*img == expected(*crop, {Box{{100, 100, 200, 150}, std::nullopt, std::string("red"), std::nullopt}}))
        << "the copy is not the box drawn on the crop";
}

TEST_F(EditorE2E, UndoBeforeTheCopyLeavesNoMark) {
    auto crop = start_over_pattern();
    ASSERT_TRUE(crop);
    keys("r");
    ASSERT_TRUE(wait_tool("Rectangle  (R)"));
    drag(200, 200, 400, 350);
    ASSERT_TRUE(wait_item(labelled("Undo  (Ctrl+Z)")));
    keys("ctrl+z");
    ASSERT_TRUE(wait_item(labelled("Redo  (Ctrl+Y)")));
    keys("ctrl+c");
    auto img = copied_image();
    ASSERT_TRUE(img);
    // Compared with the bare crop: the undone box must leave no changed pixel.
    EXPECT_TRUE(*img == *crop);
}

TEST_F(EditorE2E, ALabelTypedAndEnteredIsDrawn) {
    auto crop = start_over_pattern();
    ASSERT_TRUE(crop);
    keys("t");
    ASSERT_TRUE(wait_tool("Text  (T)"));
    click(300, 300);
    ASSERT_TRUE(wait_item(labelled("label")));
    type("Hi sa");  // the letters of tools go into the label
    ASSERT_TRUE(wait_item(labelled("label", "Hi sa")));
    keys("Return");
    ASSERT_TRUE(wait_item(labelled("Undo  (Ctrl+Z)")));
    EXPECT_TRUE(find(labelled("Text  (T)", "selected")));
    keys("ctrl+c");
    auto img = copied_image();
    ASSERT_TRUE(img);
    // The click at (300, 300) becomes (200, 200) in the crop.
    EXPECT_TRUE(*img == expected(*crop, {Text{200, 200, "Hi sa", std::string("red"), std::nullopt}}));
}

// Labels in other scripts: what is typed shows in the entry field from the system's fonts (not as the
// stand-in "?" that characters no font has get), and the marks keep the texts.
TEST_F(EditorE2E, LabelsInOtherScriptsShowWhileTypedAndInTheMarks) {
    // The keyboard gets a key for each character before the overlay starts (xdotool would rebind
    // one spare key for each character as it types, which a client reading fast can misread).
    {
        std::set<char32_t> chars;
        for (const char* t : {"\u2FE0\u2FE1\u2FE2\u2FE3\u2FE4\u2FE5", "\u041F\u0440\u0438\u0432\u0435\u0442\u043C\u0438\u0440",
                              "\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1", "\u65E5\u672C\u8A9E\u306E\u6587\u5B57"}) {
            const std::string_view v(t);
            for (std::size_t i = 0; i < v.size();)
                if (auto c = decode_utf8(v, i)) chars.insert(*c);
        }
        int lo = 0, hi = 0, per = 0;
        XDisplayKeycodes(d(), &lo, &hi);
        KeySym* map = XGetKeyboardMapping(d(), KeyCode(lo), hi - lo + 1, &per);
        ASSERT_TRUE(map);
        auto c = chars.begin();
        for (int k = lo; k <= hi && c != chars.end(); ++k) {
            // Keys with nothing on them, or the media keys (XF86...), which the test never presses.
            const KeySym first = map[(k - lo) * per];
            bool free = (first & 0xFFFF0000) == 0x10080000;
            if (!free) {
                free = true;
                for (int j = 0; j < per; ++j) free = free && map[(k - lo) * per + j] == NoSymbol;
            }
            if (!free) continue;
            std::vector<KeySym> syms(std::size_t(per), NoSymbol);
            syms[0] = 0x01000000 | KeySym(*c++);
            XChangeKeyboardMapping(d(), k, per, syms.data(), 1);
        }
        XFree(map);
        XSync(d(), False);
        ASSERT_TRUE(c == chars.end()) << "no spare keys";
    }
    auto crop = start_over_pattern();
    ASSERT_TRUE(crop);
    keys("t");
    ASSERT_TRUE(wait_tool("Text  (T)"));
    // The pixels of the entry field as the screen shows it now, right of the blinking caret (which
    // Home puts at the start of the text).
    auto field = [&]() -> Image {
        auto it = find(labelled("label"));
        if (!it) return {};
        const auto r = (*it)["rect"];
        auto img = screen_->capture_area({int(r[0].get<double>()) + 12, int(r[1].get<double>()),
                                          std::uint32_t(r[2].get<double>()) - 12, std::uint32_t(r[3].get<double>())});
        return img ? std::move(*img) : Image{};
    };
    const std::string unknown = "\u2FE0\u2FE1\u2FE2\u2FE3\u2FE4\u2FE5";  // unassigned: no font has them
    const std::string cyrillic = "\u041F\u0440\u0438\u0432\u0435\u0442";   // Привет, as many characters
    click(300, 300);
    ASSERT_TRUE(wait_item(labelled("label", "")));
    const Image empty = field();
    type(unknown);
    ASSERT_TRUE(wait_item(labelled("label", unknown)));
    keys("Home");
    Image stand_ins;
    ASSERT_TRUE(wait_until([&] { return (stand_ins = field()) != empty; })) << "the typed characters never showed";
    keys("Escape");
    ASSERT_TRUE(wait_until([&] { return !find(labelled("label")); }));
    click(300, 300);
    ASSERT_TRUE(wait_item(labelled("label", "")));
    type(cyrillic);
    ASSERT_TRUE(wait_item(labelled("label", cyrillic)));
    keys("Home");
    EXPECT_TRUE(wait_until([&] { return field() != stand_ins; })) << "Cyrillic showed as the stand-ins";
    keys("Escape");
    ASSERT_TRUE(wait_until([&] { return !find(labelled("label")); }));

    const struct {
        int x, y;
        std::string text;
    } labels[] = {
        {150, 150, "\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440"},      // Привет мир
        {150, 250, "\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1"},              // Καλημέρα
        {150, 350, "\u65E5\u672C\u8A9E\u306E\u6587\u5B57"},                            // 日本語の文字
    };
    std::vector<Annotation> marks;
    for (const auto& l : labels) {
        click(l.x, l.y);
        ASSERT_TRUE(wait_item(labelled("label", "")));
        type(l.text);
        ASSERT_TRUE(wait_item(labelled("label", l.text)));
        keys("Return");
        ASSERT_TRUE(wait_until([&] { return !find(labelled("label")); }));
        marks.push_back(Text{float(l.x - 100), float(l.y - 100), l.text, std::string("red"), std::nullopt});
    }
    keys("ctrl+c");
    auto img = copied_image();
    ASSERT_TRUE(img);
    EXPECT_TRUE(*img == expected(*crop, marks));
    (void)write_png_file(*img, fs::path(VELTRANE_BINARY_DIR) / "gallery" / "overlay_labels_in_other_scripts.png");
}

TEST_F(EditorE2E, EscWhileTypingEndsOnlyTheLabel) {
    start();
    select();
    keys("t");
    ASSERT_TRUE(wait_tool("Text  (T)"));
    click(300, 300);
    ASSERT_TRUE(wait_item(labelled("label")));
    type("x");
    keys("Escape");
    // The label has to be gone before the next Esc, which is then the one that closes the overlay.
    ASSERT_TRUE(wait_until([&] { return !find(labelled("label")); }));
    EXPECT_FALSE(child_.try_wait()) << "Esc in the label closed the overlay";
    keys("Escape");
    EXPECT_EQ(exit_status(), 0);
}

TEST_F(EditorE2E, StepsNumberOneTwoThree) {
    auto crop = start_over_pattern();
    ASSERT_TRUE(crop);
    keys("n");
    ASSERT_TRUE(wait_tool("Numbered steps — click to add 1, 2, 3…  (N)"));
    for (int i = 0; i < 3; ++i) {
        click(200 + 100 * i, 300);
        // Each step shows before the next click (and the clicks are no double click).
        ASSERT_TRUE(wait_item(labelled("Undo  (Ctrl+Z)")));
        run({"xdotool", "mousemove", "150", "150"});
    }
    keys("ctrl+c");
    auto img = copied_image();
    ASSERT_TRUE(img);
    std::vector<Annotation> steps;
    // Clicks at x 200, 300 and 400 become 100, 200 and 300 in the crop, and y 300 becomes 200. The
    // numbers start at 1.
    for (std::uint32_t i = 0; i < 3; ++i) steps.push_back(Step{100.0f + 100 * i, 200, i + 1, std::string("red")});
    EXPECT_TRUE(*img == expected(*crop, steps));
}

TEST_F(EditorE2E, ToolbarButtonsActAsTheirKeys) {
    auto crop = start_over_pattern();
    ASSERT_TRUE(crop);
    click_item("Rectangle  (R)");
    ASSERT_TRUE(wait_tool("Rectangle  (R)"));
    drag(200, 200, 400, 350);
    // click_item waits for the button to show, which also waits for the drag to become an undo
    // step.
    click_item("Undo  (Ctrl+Z)");
    ASSERT_TRUE(wait_item(labelled("Redo  (Ctrl+Y)")));
    click_item("Redo  (Ctrl+Y)");
    ASSERT_TRUE(wait_item(labelled("Undo  (Ctrl+Z)")));
    click_item("Copy");
    auto img = copied_image();
    ASSERT_TRUE(img);
    EXPECT_TRUE(*img == expected(*crop, {Box{{100, 100, 200, 150}, std::nullopt, std::string("red"), std::nullopt}}));
}

// The bars as drawn: the action bar's right edge on the selection's, and at the screen's edges
// the tools column and the bar apart and on the screen.
TEST_F(EditorE2E, BarsLineUpWithTheSelectionAndNeverCoverEachOther) {
    start();
    struct Case {
        int x0, y0, x1, y1;
    } cases[] = {{100, 100, 700, 500}, {1500, 100, 1919, 500}, {0, 560, 1919, 1079}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1);
        keys("s");  // a drag outside the selection makes a new one
        drag(c.x0, c.y0, c.x1, c.y1);
        std::optional<json> column, bar;
        ASSERT_TRUE(wait_until([&] {
            column = bar = std::nullopt;
            if (!find(labelled("Arrow  (A)", "selected"))) return false;
            for (const auto& it : items()) {
                if (it["kind"] != "area") continue;
                if (it["text"] == "appearing") return false;
                if (it["label"] == "##tools") column = it["rect"];
                if (it["label"] == "##actions") bar = it["rect"];
            }
            return column && bar && (*bar)[0].get<double>() + (*bar)[2].get<double>() > c.x0;
        })) << "no bars for the selection";
        auto left = [](const json& r) { return r[0].get<double>(); };
        auto top = [](const json& r) { return r[1].get<double>(); };
        auto right = [](const json& r) { return r[0].get<double>() + r[2].get<double>(); };
        auto bottom = [](const json& r) { return r[1].get<double>() + r[3].get<double>(); };
        if (c.x0 == 100) EXPECT_NEAR(right(*bar), c.x1, 1.0) << "the bar does not end at the selection's right edge";
        const bool apart = right(*column) <= left(*bar) || right(*bar) <= left(*column) ||
                           bottom(*column) <= top(*bar) || bottom(*bar) <= top(*column);
        EXPECT_TRUE(apart) << column->dump() << " " << bar->dump();
        for (const json* r : {&*column, &*bar}) {
            EXPECT_GE(left(*r), 0);
            EXPECT_GE(top(*r), 0);
            EXPECT_LE(right(*r), 1920);
            EXPECT_LE(bottom(*r), 1080);
        }
    }
}

// The keyboard belongs to the overlay for the whole capture: through every panel, a failed save
// among them, no other client can grab it, and the window that had the focus before gets no key.
TEST_F(EditorE2E, TheKeyboardStaysWithTheOverlayThroughEveryPanel) {
    auto wm = testing::WindowManager::start(home_.path() / "wm");
    ASSERT_TRUE(wm) << "openbox did not start";
    TestWindow logger(d(), {1200, 600, 400, 300}, 0x16A34A, "key logger", {.placed = true, .events = KeyPressMask});
    ASSERT_TRUE(logger.wait_shown(true));
    ASSERT_TRUE(wait_until([&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d(), &focus, &revert);
        return focus == logger.id();
    })) << "the logger never had the focus";
    keys("a");
    ASSERT_TRUE(wait_until([&] { return logger.key_presses() > 0; })) << "the logger hears no keys";

    // Saving fails: the save folder cannot be made (a file stands in its way).
    std::ofstream(home_.path() / "blocker") << "x";
    settings("[save]\nfolder = \"" + (home_.path() / "blocker" / "shots").string() + "\"\n");
    service_.upload_status = 500;
    service_.upload_reply = R"({"message":"the service is down"})";
    start();
    ASSERT_TRUE(wait_keyboard(true)) << "at the start";
    select();
    auto step = [&](const char* what, const std::function<void()>& act, const std::function<bool(const json&)>& shown) {
        SCOPED_TRACE(what);
        act();
        ASSERT_TRUE(wait_item(shown)) << "never showed";
        EXPECT_TRUE(wait_keyboard(true)) << "the keyboard is not held";
    };
    step("the quick-link note", [&] { keys("ctrl+d"); }, labelled("title", "Share a quick link"));
    step("the sign-in prompt", [&] { click_item("Sign in instead"); }, labelled("Sign in"));
    step("back to editing", [&] { click_item("Back"); }, labelled("Arrow  (A)", "selected"));
    step("an upload that fails", [&] {
        keys("ctrl+d");
        click_item("Get link");
    }, labelled("title", "Upload failed"));
    step("back to editing", [&] { click_item("Back"); }, labelled("Arrow  (A)", "selected"));
    step("a text result", [&] { keys("ctrl+shift+c"); }, labelled("title", "No text found"));
    step("back to editing", [&] { click_item("Back"); }, labelled("Arrow  (A)", "selected"));
    {
        // A window that shows up meanwhile gets the focus from the window manager: the overlay
        // takes the focus back and stays in front.
        SCOPED_TRACE("a new window");
        TestWindow newcomer(d(), {1300, 150, 300, 200}, 0x1E88E5, "newcomer", {.placed = true});
        ASSERT_TRUE(newcomer.wait_shown(true));
        EXPECT_TRUE(wait_until([&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(d(), &focus, &revert);
            return focus != newcomer.id() && focus != logger.id() && focus != PointerRoot && focus != None &&
                   pixel(1450, 250) == std::array<std::uint8_t, 3>{140, 140, 140};
        })) << "the focus stayed with the new window";
        EXPECT_TRUE(wait_keyboard(true));
    }
    step("a save that fails", [&] { keys("ctrl+s"); }, labelled("title", "Couldn't save the screenshot"));
    // Esc goes to the overlay, not to the window that had the focus.
    keys("Escape");
    EXPECT_EQ(exit_status(), 0);
    EXPECT_EQ(logger.key_presses(), 0) << "keys meant for the overlay reached the window underneath";
}

// While a sign-in runs the browser can have the keyboard and come forward, and the panel with the
// code and Cancel stays in view; back from it, the whole frozen screen shows again and the
// keyboard is the overlay's.
TEST_F(EditorE2E, TheSignInPanelStaysInViewAndTheScreenComesBackWhole) {
    auto wm = testing::WindowManager::start(home_.path() / "wm");
    ASSERT_TRUE(wm) << "openbox did not start";
    start();
    select();
    keys("ctrl+d");
    click_item("Sign in instead");
    click_item("Sign in");
    ASSERT_TRUE(wait_item(labelled("Approve in your browser. The page shows the code WXYZ"))) << "no code shown";
    EXPECT_TRUE(wait_keyboard(false)) << "the browser cannot have the keyboard";

    // The browser comes forward over everything.
    TestWindow browser(d(), {0, 0, 1920, 1080}, 0x16A34A, "browser", {.placed = true});
    ASSERT_TRUE(browser.wait_shown(true));
    std::optional<std::pair<int, int>> cancel;
    ASSERT_TRUE(wait_until([&] {
        cancel = screen_centre("Cancel");
        return cancel && find(labelled("Cancel")) && pixel(cancel->first, cancel->second) != std::array<std::uint8_t, 3>{0x16, 0xA3, 0x4A};
    })) << "the sign-in panel went behind the browser";
    EXPECT_TRUE(cancel->first > 0 && cancel->first < 1920 && cancel->second > 0 && cancel->second < 1080);

    click(cancel->first, cancel->second);
    ASSERT_TRUE(wait_item(labelled("Sign in"))) << "Cancel did not reach the panel";
    EXPECT_TRUE(wait_keyboard(true));
    // The frozen screen whole: dimmed outside the selection, as it was inside, nothing of the
    // browser left.
    EXPECT_TRUE(wait_pixel(5, 5, {140, 140, 140}));
    EXPECT_TRUE(wait_pixel(1900, 1060, {140, 140, 140}));
    EXPECT_TRUE(wait_pixel(650, 150, {255, 255, 255}));
    click_item("Back");
    ASSERT_TRUE(wait_item(labelled("Arrow  (A)", "selected")));
    EXPECT_TRUE(wait_pixel(1500, 300, {140, 140, 140}));
    keys("Escape");
    EXPECT_EQ(exit_status(), 0);
}

// What other windows drew over the overlay is drawn over again whole when the server tells it that
// part of it was uncovered.
TEST_F(EditorE2E, AnUncoveredOverlayDrawsTheWholeFrozenPictureAgain) {
    start();
    select();
    ASSERT_TRUE(wait_pixel(1000, 700, {140, 140, 140}));
    // The overlay's window: the one mapped over the whole screen.
    Window overlay = 0;
    ASSERT_TRUE(wait_until([&] {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        XQueryTree(d(), DefaultRootWindow(d()), &root, &parent, &children, &n);
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(d(), children[i], &a) && a.map_state == IsViewable && a.width == 1920 &&
                a.override_redirect)
                overlay = children[i];
        }
        if (children) XFree(children);
        return overlay != 0;
    }));
    // Another client's pixels over part of it, then the server's news that the part is uncovered.
    GC gc = XCreateGC(d(), overlay, 0, nullptr);
    XSetForeground(d(), gc, 0x16A34A);
    XFillRectangle(d(), overlay, gc, 900, 600, 300, 200);
    XFreeGC(d(), gc);
    XSync(d(), False);
    ASSERT_EQ(pixel(1000, 700), (std::array<std::uint8_t, 3>{0x16, 0xA3, 0x4A}));
    XClearArea(d(), overlay, 900, 600, 300, 200, True);
    XSync(d(), False);
    EXPECT_TRUE(wait_pixel(1000, 700, {140, 140, 140})) << "the uncovered part keeps the other client's pixels";
    EXPECT_TRUE(wait_pixel(1150, 750, {140, 140, 140}));
}

// Under a window manager that frames windows a click picks the window as it shows: frame, title
// bar and all.
TEST_F(EditorE2E, UnderAWindowManagerAClickPicksTheFramedWindow) {
    auto wm = testing::WindowManager::start(home_.path() / "wm");
    ASSERT_TRUE(wm) << "openbox did not start";
    TestWindow w(d(), {400, 300, 500, 320}, 0x16A34A, "framed", {.placed = true});
    ASSERT_TRUE(w.wait_shown(true)) << "openbox did not frame the window";
    const ScreenRect frame = w.frame(), client = w.client();
    ASSERT_GT(frame.height, client.height) << "no title bar";
    start();
    // The window list comes from its own thread: move over the window until it shows undimmed.
    const int cx = client.x + int(client.width) / 2, cy = client.y + int(client.height) / 2;
    ASSERT_TRUE(hover_until(cx, cy, client.x + 4, client.y + 4, {0x16, 0xA3, 0x4A})) << "the window was never highlighted";
    click(cx, cy);
    ASSERT_TRUE(wait_tool("Arrow  (A)"));
    keys("ctrl+c");
    auto img = copied_image();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, frame.width);
    EXPECT_EQ(img->height, frame.height);
    // The client area where the frame holds it, the frame's own pixels around it.
    auto green = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = img->pixel(x, y);
        return p[0] == 0x16 && p[1] == 0xA3 && p[2] == 0x4A;
    };
    const std::uint32_t ox = std::uint32_t(client.x - frame.x), oy = std::uint32_t(client.y - frame.y);
    EXPECT_TRUE(green(ox, oy) && green(ox + client.width - 1, oy + client.height - 1));
    EXPECT_FALSE(green(0, 0)) << "no frame around the client area";
}

// Tooltips name the keys pressed here and the folder a save really goes to.
TEST_F(EditorE2E, TooltipsNameThisSystemsKeysAndTheSaveFolder) {
    settings("[save]\nfolder = \"" + (home_.path() / "Shots").string() + "\"\n");
    start();
    select();
    const std::pair<const char*, const char*> cases[] = {
        {"Save", "Save to ~/Shots  (Ctrl+S)"},
        {"Copy", "Copy image  (Ctrl+C)"},
        {"Upload", "Upload to Veltrane Cloud and copy the link  (Ctrl+D)"},
        {"Redo  (Ctrl+Y)", "Redo  (Ctrl+Y)"},
    };
    for (const auto& [item, tooltip] : cases) {
        hover_item(item);
        const std::string want = tooltip;
        EXPECT_TRUE(wait_item([&](const json& it) { return it["kind"] == "tooltip" && it["text"] == want; })) << item;
    }
}

TEST_F(EditorE2E, SignedInUploadStoresTheLinkAndCopiesIt) {
    settings("[account]\ntoken = \"tok\"\n");
    start();
    select();
    keys("ctrl+d");
    ASSERT_TRUE(wait_item(labelled("title", "Link copied to clipboard"))) << "no uploaded panel";
    // Read only after the panel shows, when the upload has been answered and the request is on
    // record.
    auto requests = service_.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    auto sent = decode_image(requests[0].body);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->width, 600u);
    EXPECT_EQ(sent->height, 400u);
    EXPECT_EQ(wait_clipboard_text("https://vel.to/abc"), "https://vel.to/abc");
    auto entries = history_png_entries(support() / "history");
    ASSERT_EQ(entries.size(), 1u);
    // The history keeps the same bytes that were uploaded; the link and its expiry lie in side
    // files. The reply names no expiry, and the word never is stored.
    EXPECT_EQ(read_file_capped(entries[0], 1 << 24).value_or(""), requests[0].body);
    EXPECT_EQ(read_file_capped(history_side_file(entries[0], "url"), 1024).value_or(""), "https://vel.to/abc");
    EXPECT_EQ(read_file_capped(history_side_file(entries[0], "expires"), 1024).value_or(""), "never");
    click_item("Done");
    EXPECT_EQ(exit_status(), 0);
}

TEST_F(EditorE2E, SignedOutTheQuickLinkNoteComesFirst) {
    service_.upload_reply = R"({"url":"https://vel.to/q","quick":true})";
    start();
    select();
    keys("ctrl+d");
    ASSERT_TRUE(wait_item(labelled("title", "Share a quick link")));
    // The note has to come before anything is sent, so no request may exist until Get link is
    // clicked.
    EXPECT_TRUE(service_.server.requests().empty());
    click_item("Get link");
    ASSERT_TRUE(wait_item(labelled("title", "Link copied to clipboard")));
    auto requests = service_.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "");
    EXPECT_EQ(requests[0].header("X-Veltrane-Device").size(), 32u);
    auto config = read_file_capped(support() / "config.toml", 1 << 16).value_or("");
    EXPECT_NE(config.find("quick_note_seen = true"), std::string::npos);
    EXPECT_TRUE(find(labelled("Sign in, it's free")));
}

TEST_F(EditorE2E, ASignedOutReplyLeadsToTheSignInPromptWhoseCancelStopsTheWorker) {
    settings("[account]\ntoken = \"tok\"\n");
    service_.upload_status = 401;
    service_.upload_reply = R"({"message":"nope"})";
    start();
    select();
    keys("ctrl+d");
    ASSERT_TRUE(wait_item(labelled("message", "You were signed out. Sign in again to upload.")));
    click_item("Sign in");
    // A poll proves that the sign-in worker is running, so the cancel below has something to stop.
    ASSERT_TRUE(wait_until([&] { return service_.count(&Service::polls) >= 1; })) << "the sign-in never polled";
    EXPECT_TRUE(wait_until([&] {
        return read_file_capped(home_.path() / "opened.txt", 1024).value_or("") == "https://vel.to/device\n";
    })) << "the confirmation page was not opened";
    click_item("Cancel");
    ASSERT_TRUE(wait_item(labelled("Sign in")));
    EXPECT_FALSE(find(labelled("message"))) << "the prompt after a cancel shows no message";
    // A second sign-in starts only once the first worker has ended: the cancel stopped it.
    click_item("Sign in");
    EXPECT_TRUE(wait_until([&] { return service_.count(&Service::starts) == 2; }, std::chrono::seconds(5)));
    keys("Escape");
    EXPECT_EQ(exit_status(), 0);
}

TEST_F(EditorE2E, ReadTextOverAQrCodeCopiesItsPayload) {
    Image qr = testing::solid_image(300, 300, {255, 255, 255});
    testing::draw_qr(qr, 20, 20, "https://vel.to/qr-payload", 6);
    TestWindow picture(d(), 100, 100, qr, "", {.popup = true});
    start();
    drag(100, 100, 400, 400);
    ASSERT_TRUE(wait_tool("Arrow  (A)"));
    keys("ctrl+shift+c");
    EXPECT_EQ(wait_clipboard_text("https://vel.to/qr-payload"), "https://vel.to/qr-payload");
    ASSERT_TRUE(wait_item(labelled("qr", "https://vel.to/qr-payload")));
    EXPECT_TRUE(find(labelled("Open")));
}

TEST_F(EditorE2E, ReadTextOverTextShowsTheTextPanel) {
    Image text = testing::solid_image(560, 120, {255, 255, 255});
    testing::draw_text(text, 20, 70, "Quarterly report ready", 36, {20, 20, 20});
    TestWindow picture(d(), 100, 100, text, "", {.popup = true});
    start();
    drag(100, 100, 660, 220);
    ASSERT_TRUE(wait_tool("Arrow  (A)"));
    keys("ctrl+shift+c");
    ASSERT_TRUE(wait_item(labelled("title", "Text copied to clipboard")));
    auto editor = find(labelled("text"));
    ASSERT_TRUE(editor);
    EXPECT_EQ((*editor)["text"], "Quarterly report ready");
    EXPECT_EQ(wait_clipboard_text("Quarterly report ready"), "Quarterly report ready");
}

TEST_F(EditorE2E, EscDuringAnUploadLeavesNoTruncatedFile) {
    settings("[account]\ntoken = \"tok\"\n[upload]\nalso_save = true\n");
    // Set before start, so the reply stays held until the overlay has exited and Esc falls within
    // the upload.
    service_.hold_uploads = true;
    start();
    select();
    keys("ctrl+d");
    ASSERT_TRUE(wait_item(labelled("busy", "Uploading…")));
    ASSERT_TRUE(service_.wait_upload_started(std::chrono::seconds(20)));
    keys("Escape");
    EXPECT_EQ(exit_status(), 0);
    service_.release_uploads();
    // Every file the overlay left is whole: the PNGs decode, nothing half-written stays.
    for (const auto& dir : {support(), home_.path() / "Pictures"}) {
        // A missing directory is passed over, as iterating it would throw.
        if (!fs::exists(dir)) continue;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file()) continue;
            const auto name = e.path().filename().string();
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
            if (e.path().extension() == ".png") {
                EXPECT_TRUE(decode_image(read_file_capped(e.path(), 1 << 26).value_or(""))) << name;
            }
        }
    }
    auto entries = history_png_entries(support() / "history");
    ASSERT_EQ(entries.size(), 1u);
    // The capture is kept in the history, but without a link, because the reply was released only
    // after the exit.
    EXPECT_FALSE(fs::exists(history_side_file(entries[0], "url")));
}

}  // namespace
}  // namespace veltrane
