// The overlay's actions, workers and panels, with fake services (workers run at once).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "capture/history.h"
#include "fixture/fixture_server.h"
#include "overlay/actions.h"

namespace veltrane {
namespace {

namespace fs = std::filesystem;

// Drives the overlay's actions, panels and workers through fake services and checks the exact
// order of their side effects. The fakes are lambdas that hold the address of their Fakes object
// and append to its one log, so that object must stay in place while they are in use. A Harness
// joins them to an EditorState, and its act and choose each play one frame: set the request, run
// it, then collect worker results. By default a worker runs inside the call that starts it, so its
// first result is ready in that same frame; tests that need a gap replace run_detached and keep
// the body for later. The closing tests use a real OverlayApp and compare pixels instead of log
// lines.
struct Fakes {
    Config config;
    bool config_unreadable = false;
    // Makes both clipboard calls fail after they have been logged. The log therefore shows
    // attempts, while `clipboard` holds only the texts that were accepted.
    bool clipboard_fails = false;
    std::optional<std::string> save_error, history_error;
    // Returned for every upload whatever `quick` the caller passed, so the panel's quick state and
    // the requested one can be checked apart.
    Result<UploadResult> upload_reply = UploadResult{"https://vel.to/abc", true};
    Result<std::string> ocr = std::string();
    std::vector<std::string> qr;
    Result<SignInApproval> approval = SignInApproval{"tok", "a@b.c"};
    std::function<void()> during_wait;  // runs inside the sign-in wait
    fs::path history_dir;

    std::vector<std::string> log;  // every side effect, in order
    std::vector<std::string> clipboard;
    std::vector<bool> upload_quick;
    // The stored account is kept here and not in the log, just as the window calls below have
    // their own counters; a sequence compared with the log does not show them.
    std::optional<Account> saved_account;
    int closes = 0, hides = 0, repaints = 0;
    std::vector<bool> on_top;

    OverlayServices shell() {
        OverlayServices s;
        s.set_clipboard_png = [this](std::string png) -> Status {
            log.push_back("clipboard png " + png);
            if (clipboard_fails) return fail("no clipboard");
            return {};
        };
        s.set_clipboard_text = [this](std::string text) -> Status {
            log.push_back("clipboard " + text);
            if (clipboard_fails) return fail("no clipboard");
            clipboard.push_back(text);
            return {};
        };
        s.spawn_self = [this](const std::string& flag, const std::string& path) {
            // Only the file name is logged, because the history folder is a new temporary path in
            // each test. A call with an empty path logs the flag alone.
            log.push_back(flag + (path.empty() ? "" : " " + fs::path(path).filename().string()));
        };
        return s;
    }
    EditorServices services() {
        EditorServices s;
        s.load_config = [this]() -> Result<Config> {
            if (config_unreadable) return fail("the settings file is broken");
            // Hands out a copy, so a caller's changes reach later loads only through update_config
            // or save_account.
            return config;
        };
        s.update_config = [this](const std::function<void(Config&)>& change) -> Status {
            log.push_back("update_config");
            change(config);
            return {};
        };
        s.open_url = [this](const std::string& url) -> Status {
            log.push_back("open " + url);
            return {};
        };
        s.encode_png = [](const Image& image) -> Result<std::string> {
            // The "PNG" is just the size as text: a 40 by 30 image becomes "40x30". Log lines can
            // then show which image arrived without any decoding.
            return fmt::format("{}x{}", image.width, image.height);
        };
        s.history_add_png = [this](std::string_view png) -> Result<fs::path> {
            log.push_back("history");
            if (history_error) return fail(*history_error);
            // The name comes from the width, the text before the 'x': "40x30" gives entry40.png.
            // Two images of equal width would share one file. The file is really written, since
            // tests look for it and for the side files next to it.
            const fs::path p = history_dir / fmt::format("entry{}.png", png.substr(0, png.find('x')));
            std::ofstream(p) << png;
            return p;
        };
        s.save_copy = [this](const Image&) -> Result<fs::path> {
            log.push_back("save");
            if (save_error) return fail(*save_error);
            return fs::path("/saved.png");
        };
        s.upload = [this](std::string_view png, const Account&, bool quick) -> Result<UploadResult> {
            log.push_back("upload " + std::string(png));
            // Records what was asked for, before the canned reply is returned, so failed uploads
            // are counted as well.
            upload_quick.push_back(quick);
            return upload_reply;
        };
        s.read_qr = [this](const Image&) { return qr; };
        s.recognize_text = [this](const Image&) { return ocr; };
        s.run_detached = [](std::function<void()> body) { body(); };
        s.start_sign_in = [this](std::string_view, std::string_view) -> Result<SignIn> {
            log.push_back("start sign-in");
            return SignIn{"dev", "ABCD", "https://vel.to/device", 1, 600};
        };
        s.wait_for_sign_in = [this](std::string_view, const SignIn&,
                                    const std::atomic<bool>&) -> Result<SignInApproval> {
            // Runs before the approval is handed back, which lets a test change something, such as
            // the cancel flag, while the worker is still waiting.
            if (during_wait) during_wait();
            return approval;
        };
        s.save_account = [this](const std::string& server, const std::string& token,
                                const std::string& email) -> Status {
            saved_account = Account{server, token, email};
            // Also put into the config, so that the upload that follows a sign-in loads settings
            // that already hold the account.
            config.account = *saved_account;
            return {};
        };
        // A fixed clock, 2023-11-14 22:13:20 UTC, so expiry dates can be compared as text. The
        // quick link case below expects a date three days later, 2023-11-17.
        s.wall_now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
        return s;
    }
    WindowControl window() {
        // Filled by position, so the order must follow WindowControl's members. Several hooks
        // share a signature, and swapping two of those would still compile. The empty lambdas are
        // calls that no test here counts.
        return {[this] { ++hides; }, [] {}, [this] { ++closes; }, [this](bool top) { on_top.push_back(top); }, [] {},
                [this] { ++repaints; }, {}};
    }
};

// The source's lambdas and the service tables hold pointers into this object, so a Harness must
// not be copied or moved after construction.
struct Harness {
    testing::TempDir dir;
    Fakes fakes;
    EditorState ed;
    ImageMap map{Rect{{0, 0}, {1000, 500}}, 1000, 500};
    std::optional<Image> final_image = Image(40, 30);
    // The lambdas read final_image when they are called, not when they are made. A test can reset
    // it after construction, and then both the direct images and the jobs report nothing.
    CaptureSource source{[] { return true; }, [this] { return final_image; },
                         [this]() -> std::optional<ImageJob> {
                             if (!final_image) return std::nullopt;
                             return ImageJob([this] { return final_image; });
                         },
                         [this] { return final_image; },
                         [this]() -> std::optional<ImageJob> {
                             if (!final_image) return std::nullopt;
                             return ImageJob([this] { return final_image; });
                         },
                         [] { return std::optional<ScreenRect>(ScreenRect{10, 20, 300, 200}); },
                         [this](ScreenRect r) { fakes.log.push_back(fmt::format("scroll {}x{}", r.width, r.height)); }};
    OverlayServices shell;
    WindowControl window;
    bool dragging = false;

    Harness() {
        fakes.history_dir = dir.path();
        ed.services = fakes.services();
        shell = fakes.shell();
        window = fakes.window();
    }
    // Made again for each step, so a test can change `dragging` or replace part of the source
    // between two actions.
    ActionContext ctx() { return {ed, map, source, shell, window, dragging}; }
    // Collects worker results exactly once. When handling one result starts another worker, the
    // second result stays waiting until the next collection.
    void act(OverlayAction a) {
        ed.this_frame.action = a;
        auto c = ctx();
        run_overlay_action(c);
        take_worker_results(c);
    }
    void choose(PanelOutcome o) {
        ed.this_frame.outcome = o;
        auto c = ctx();
        apply_panel_outcome(c);
        take_worker_results(c);
    }
    template <class P>
    P& panel() {
        // A wrong panel is reported with the index of the one shown; std::get then throws, which
        // ends the test before a missing panel is used.
        EXPECT_TRUE(std::holds_alternative<P>(ed.shown.panel)) << ed.shown.panel.index();
        return std::get<P>(ed.shown.panel);
    }
};

using Log = std::vector<std::string>;

TEST(Actions, CopySaveAndPin) {
    {
        Harness h;
        h.act(OverlayAction::Copy);
        // The clipboard comes first, and the thumbnail process starts last because it is given the
        // path of the history entry, which has to exist by then.
        EXPECT_EQ(h.fakes.log, (Log{"clipboard png 40x30", "history", "--thumb entry40.png"}));
        EXPECT_EQ(h.fakes.closes, 1);
    }
    {
        Harness h;
        h.fakes.config.upload.thumbnail = false;
        h.act(OverlayAction::Save);
        EXPECT_EQ(h.fakes.log, (Log{"save", "clipboard png 40x30", "history"}));
        EXPECT_EQ(h.fakes.closes, 1);
    }
    {
        Harness h;
        h.act(OverlayAction::Pin);
        // Pin leaves the clipboard alone: it writes the history entry and passes that file to a
        // new process.
        EXPECT_EQ(h.fakes.log, (Log{"history", "--pin entry40.png"}));
        EXPECT_EQ(h.fakes.closes, 1);
        EXPECT_TRUE(h.ed.gates.files->closed());
    }
    {
        Harness h;  // nothing to compose: nothing happens, the overlay stays
        // Without this, Upload would stop at the quick link note before it asked for an image, and
        // the last check for the editing state would fail.
        h.fakes.config.quick_note_seen = true;
        h.final_image.reset();
        for (auto a : {OverlayAction::Copy, OverlayAction::Save, OverlayAction::Pin, OverlayAction::Upload,
                       OverlayAction::ReadText})
            h.act(a);
        EXPECT_TRUE(h.fakes.log.empty());
        EXPECT_EQ(h.fakes.closes, 0);
        EXPECT_TRUE(h.ed.editing());
    }
}

TEST(Actions, FailedSaveOrPinStaysOpenOnAFailurePanel) {
    struct Case {
        OverlayAction action;
        FailureSource source;
        const char* title;
    } cases[] = {{OverlayAction::Save, FailureSource::Save, "Couldn't save the screenshot"},
                 {OverlayAction::Pin, FailureSource::Pin, "Couldn't pin the screenshot"}};
    for (const auto& c : cases) {
        Harness h;
        // Both errors are set for both actions, and each meets its own: Save fails on the saved
        // copy, Pin on the history entry.
        h.fakes.save_error = "couldn't create /x";
        h.fakes.history_error = "couldn't create /x";
        h.act(c.action);
        EXPECT_EQ(h.fakes.closes, 0);
        auto& failed = h.panel<panel::Failed>();
        EXPECT_EQ(failed.source, c.source);
        EXPECT_EQ(failure_title(failed), c.title);
        EXPECT_EQ(failed.message, "couldn't create /x");
        // Attempts are logged even when they fail, so a count of zero means the clipboard was
        // never touched and the user's previous content is still there.
        EXPECT_EQ(std::count_if(h.fakes.log.begin(), h.fakes.log.end(),
                                [](const std::string& l) { return l.starts_with("clipboard"); }),
                  0);
    }
}

TEST(Actions, ALabelBeingTypedIsCommittedFirst) {
    for (auto a : {OverlayAction::Copy, OverlayAction::Upload, OverlayAction::Undo}) {
        Harness h;
        h.fakes.config.quick_note_seen = true;
        bool had_label = false;
        // Both ways of composing are watched, so the test holds whichever one an action uses. The
        // label is looked for at the moment the image, or the job for it, is made; a commit after
        // that would leave the text out of the picture.
        h.source.compose = [&] {
            had_label = h.ed.document.size() == 1;
            return h.final_image;
        };
        h.source.compose_job = [&]() -> std::optional<ImageJob> {
            had_label = h.ed.document.size() == 1;
            return ImageJob([&] { return h.final_image; });
        };
        open_text_entry(h.ed, {10, 10});
        *h.ed.in_progress.text_entry.text = "hi";
        h.act(a);
        EXPECT_FALSE(h.ed.typing());
        if (a == OverlayAction::Undo)
            EXPECT_TRUE(h.ed.document.empty());  // committed, then undone
        else
            EXPECT_TRUE(had_label);
    }
    Harness h;  // Cancel does not commit
    open_text_entry(h.ed, {10, 10});
    *h.ed.in_progress.text_entry.text = "hi";
    h.act(OverlayAction::Cancel);
    EXPECT_TRUE(h.ed.document.empty());
    EXPECT_EQ(h.fakes.closes, 1);
}

TEST(Actions, UndoRedoIgnoredWhileDragging) {
    Harness h;
    h.ed.document.add(Box{});  // one mark, one undo step
    // During a drag the undo is dropped, not queued: the box is still there afterwards, and it
    // takes a second Undo to remove it.
    h.dragging = true;
    h.act(OverlayAction::Undo);
    EXPECT_EQ(h.ed.document.size(), 1u);
    h.dragging = false;
    h.act(OverlayAction::Undo);
    EXPECT_TRUE(h.ed.document.empty());
}

TEST(Actions, ScrollCaptureHidesAndHandsOver) {
    Harness h;
    h.act(OverlayAction::ScrollCapture);
    EXPECT_EQ(h.fakes.hides, 1);
    EXPECT_EQ(h.fakes.log, (Log{"scroll 300x200"}));
    Harness tiny;
    // A region 0 wide and 200 high has nothing to scroll. The check has to come before the window
    // hides, or the overlay would vanish with no capture to follow.
    tiny.source.scroll_region = [] { return std::optional<ScreenRect>(ScreenRect{10, 20, 0, 200}); };
    tiny.act(OverlayAction::ScrollCapture);
    EXPECT_EQ(tiny.fakes.hides, 0);
    EXPECT_TRUE(tiny.fakes.log.empty());
}

TEST(Upload, QuickLinkNoteThenGetLink) {
    Harness h;
    h.act(OverlayAction::Upload);
    h.panel<panel::QuickLinkNote>();
    // Nothing is written to history or sent until the note has been accepted.
    EXPECT_TRUE(h.fakes.log.empty());
    h.choose({.note_understood = true});
    EXPECT_TRUE(h.fakes.config.quick_note_seen);
    auto& up = h.panel<panel::Uploaded>();
    EXPECT_EQ(up.url, "https://vel.to/abc");
    EXPECT_TRUE(up.quick);
    EXPECT_TRUE(up.link_copied);
    EXPECT_EQ(h.fakes.clipboard, (Log{"https://vel.to/abc"}));
    // The request is not marked quick even though no one is signed in; the panel's `quick` comes
    // from the reply. Only the quick link choice on the failure panel asks with true.
    EXPECT_EQ(h.fakes.upload_quick, (std::vector<bool>{false}));

    // Seen once: the next upload goes at once; a blank token still counts as signed out.
    Harness again;
    again.fakes.config.quick_note_seen = true;
    again.act(OverlayAction::Upload);
    again.panel<panel::Uploaded>();
    Harness blank;
    // Two spaces are not empty, so this fails if the signed-in test only checks for an empty
    // token.
    blank.fakes.config.account.token = "  ";
    blank.act(OverlayAction::Upload);
    blank.panel<panel::QuickLinkNote>();
}

TEST(Upload, NoteOnUnreadableSettingsSavesNothingButUploads) {
    Harness h;
    // The settings fail to load twice here. The action falls back to showing the note, and
    // accepting it must not write, since saving over a file that could not be read could lose what
    // is in it. The worker then meets the same error and reports it.
    h.fakes.config_unreadable = true;
    h.act(OverlayAction::Upload);
    h.panel<panel::QuickLinkNote>();
    h.choose({.note_understood = true});
    EXPECT_EQ(std::count(h.fakes.log.begin(), h.fakes.log.end(), "update_config"), 0);
    // The worker needs the settings: its load error is the failure.
    EXPECT_EQ(h.panel<panel::Failed>().message, "the settings file is broken");
}

TEST(Upload, WorkerOrderLinkFilesAndAfterUploadSettings) {
    // The first case saves a copy, adds the history entry, uploads and copies the link, in that
    // order. The third has a failing clipboard: the attempt is in the log, yet the panel must say
    // the link was not copied, and the upload still counts as a success.
    struct Case {
        bool quick_reply, also_save, copy_link, open_in_browser, clipboard_fails;
        Log log;
        std::string expires;
        bool copied;
    } cases[] = {
        {true, true, true, false, false,
         {"save", "history", "upload 40x30", "clipboard https://vel.to/abc"}, "2023-11-17T", true},
        {false, false, false, true, false, {"history", "upload 40x30", "open https://vel.to/abc"}, "never", false},
        {false, false, true, false, true, {"history", "upload 40x30", "clipboard https://vel.to/abc"}, "never", false},
    };
    for (const auto& c : cases) {
        Harness h;
        h.fakes.config.account.token = "tok";
        // The order differs from Case, where also_save stands before the two link settings. All
        // are bools, so a mix-up would compile.
        h.fakes.config.upload = {c.copy_link, c.open_in_browser, c.also_save, true};
        h.fakes.upload_reply = UploadResult{"https://vel.to/abc", c.quick_reply};
        h.fakes.clipboard_fails = c.clipboard_fails;
        h.act(OverlayAction::Upload);
        EXPECT_EQ(h.fakes.log, c.log);
        EXPECT_EQ(h.panel<panel::Uploaded>().link_copied, c.copied);
        const fs::path png = h.dir.path() / "entry40.png";
        // The link and its expiry are stored beside the history entry in files of their own. A
        // link that is not quick gets the word "never" instead of a date.
        std::ifstream url(history_side_file(png, "url")), exp(history_side_file(png, "expires"));
        std::string u((std::istreambuf_iterator<char>(url)), {}), e((std::istreambuf_iterator<char>(exp)), {});
        EXPECT_EQ(u, "https://vel.to/abc");
        EXPECT_TRUE(e.starts_with(c.expires)) << e;
        EXPECT_EQ(h.fakes.repaints, 1);
    }
}

TEST(Upload, FailuresAndWhereTheyLead) {
    // The panel is chosen by the message text. A signed-out message leads to the prompt with a
    // shorter wording. The two storage messages share a title, but only the one about used-up
    // storage opens the storage panel; being over the plan's limit does not.
    struct Case {
        const char* message;
        bool prompt;
        const char* title;
        bool storage_panel;
    } cases[] = {
        {"You're signed out. Sign in again: tray icon → Settings → Account.", true, "", false},
        {"You have used all your storage", false, "Your storage is full", true},
        {"over your plan's limit", false, "Your storage is full", false},
        {"the context was lost", false, "Upload failed", false},  // "text" inside a word: still an upload
    };
    for (const auto& c : cases) {
        Harness h;
        h.fakes.config.account.token = "tok";
        // The added cause must not show up in the panel, which carries the outer message only.
        h.fakes.upload_reply = fail(Error(c.message).caused_by("cause"));
        h.act(OverlayAction::Upload);
        if (c.prompt) {
            auto& p = h.panel<panel::SignInPrompt>();
            EXPECT_EQ(p.message, "You were signed out. Sign in again to upload.");
            EXPECT_FALSE(p.running);
            continue;
        }
        auto& f = h.panel<panel::Failed>();
        EXPECT_EQ(f.message, c.message);  // without its causes
        EXPECT_EQ(failure_title(f), c.title);
        EXPECT_EQ(shows_storage_full_panel(f), c.storage_panel);
        EXPECT_FALSE(fs::exists(history_side_file(h.dir.path() / "entry40.png", "url")));
        // A public quick link from the failure panel uploads again, quick.
        h.choose({.upload_quick_link = true});
        // The reply still fails, so only the request is checked: the last recorded flag is true,
        // after the false of the first try.
        EXPECT_EQ(h.fakes.upload_quick.back(), true);
    }
}

TEST(Upload, AClosedOverlayWritesNoMoreFiles) {
    Harness h;
    h.fakes.config.account.token = "tok";
    h.ed.services.upload = [&](std::string_view, const Account&, bool) -> Result<UploadResult> {
        // The history entry was written before the upload began, so it stays. The link arrives
        // after the gate has closed and must not be written, even though the upload itself
        // succeeded.
        h.ed.gates.files->close();  // Esc while the upload is under way
        return UploadResult{"https://vel.to/abc", false};
    };
    h.act(OverlayAction::Upload);
    EXPECT_TRUE(fs::exists(h.dir.path() / "entry40.png"));
    EXPECT_FALSE(fs::exists(history_side_file(h.dir.path() / "entry40.png", "url")));
}

// Closing the gate while a worker writes returns only once that write is done.
TEST(Upload, ClosingWaitsForTheWriteUnderWay) {
    WriteGate gate;
    // `writing` tells the test that the worker is inside its write; `finish` keeps it there until
    // the test lets go.
    std::promise<void> writing, finish;
    std::atomic<bool> written = false;
    std::thread worker([&] {
        EXPECT_TRUE(gate.run([&] {
            writing.set_value();
            finish.get_future().wait();
            written = true;
        }));
    });
    // Without this wait, close() could win the race, and gate.run would then refuse the write
    // instead of running it.
    writing.get_future().wait();
    auto closing = std::async(std::launch::async, [&] {
        gate.close();
        // Read straight after close() returns, so it is true only if close() waited for the write.
        return written.load();
    });
    // Held by the write, close() cannot have returned yet.
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Has to come before closing.get(), which would otherwise wait for a close() that is itself
    // waiting for this write.
    finish.set_value();
    EXPECT_TRUE(closing.get()) << "close() returned while the write still ran";
    worker.join();
    EXPECT_FALSE(gate.run([] { ADD_FAILURE() << "a write after close() ran"; }));
}

TEST(Reading, OutcomesAndClipboard) {
    // Recognized text is copied ahead of any QR codes; without text the codes are copied, joined
    // by line breaks. A recognition error becomes a failure only when no code was found, while an
    // empty reading with no codes is an ordinary result with nothing copied.
    struct Case {
        Result<std::string> text;
        std::vector<std::string> qr;
        bool clipboard_fails;
        std::optional<std::string> copied;  // what went on the clipboard
        bool failed;
    } cases[] = {
        {std::string("hello"), {"https://a"}, false, "hello", false},
        {std::string(""), {"one", "two"}, false, "one\ntwo", false},
        {fail("macOS couldn't read text in this image"), {"code"}, false, "code", false},
        {std::string(""), {}, false, std::nullopt, false},
        {fail("macOS couldn't read text in this image"), {}, false, std::nullopt, true},
        {std::string("hello"), {}, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        Harness h;
        h.fakes.ocr = c.text;
        h.fakes.qr = c.qr;
        h.fakes.clipboard_fails = c.clipboard_fails;
        h.act(OverlayAction::ReadText);
        // Looks at the first accepted text only; an empty list stands for nothing copied, which
        // also covers the failing clipboard.
        EXPECT_EQ(h.fakes.clipboard.empty() ? std::nullopt : std::optional(h.fakes.clipboard[0]), c.copied);
        if (c.failed) {
            auto& f = h.panel<panel::Failed>();
            EXPECT_EQ(failure_title(f), "Couldn't read text");
            continue;
        }
        auto& r = h.panel<panel::TextResult>();
        EXPECT_EQ(r.qr_codes, c.qr);
        EXPECT_EQ(r.copied, c.copied.has_value());
        h.choose({.close_panel = true});
        EXPECT_TRUE(h.ed.editing());
    }
}

TEST(Reading, SlotStaysEmptyWhileTheWorkerRuns) {
    Harness h;
    std::function<void()> later;
    // Keeps the worker's body instead of running it, so the test decides when it finishes.
    // Collecting before that must leave the reading panel in place, not treat the empty slot as a
    // result.
    h.ed.services.run_detached = [&](std::function<void()> body) { later = std::move(body); };
    h.act(OverlayAction::ReadText);
    auto c = h.ctx();
    take_worker_results(c);
    h.panel<panel::ReadingText>();
    later();
    take_worker_results(c);
    h.panel<panel::TextResult>();
}

TEST(SignIn, PromptRunsAndUploadsAfterApproval) {
    Harness h;
    h.act(OverlayAction::Upload);
    h.choose({.show_sign_in = true});
    h.panel<panel::SignInPrompt>();
    // Set before the sign-in starts, so the saved account shows that the server came from the
    // settings.
    h.fakes.config.account.server = "srv";
    h.choose({.start_sign_in = true});
    // Approved and stored; the upload starts with the account.
    EXPECT_EQ(h.fakes.saved_account, (Account{"srv", "tok", "a@b.c"}));
    // The window gives up its place on top while the sign-in goes on and takes it back afterwards.
    EXPECT_EQ(h.fakes.on_top, (std::vector<bool>{false, true}));
    // One collection took the approval and started the upload. That worker has already run, but
    // its result is still waiting, so the panel shows the upload as under way until the next
    // frame.
    h.panel<panel::Uploading>();
    auto c = h.ctx();
    take_worker_results(c);  // the next frame
    h.panel<panel::Uploaded>();
    EXPECT_EQ(h.fakes.upload_quick, (std::vector<bool>{false}));
}

TEST(SignIn, FailureReturnsToThePromptWithItsText) {
    Harness h;
    h.fakes.approval = fail(Error("sign-in was cancelled in the browser"));
    h.choose({.start_sign_in = true});
    auto& p = h.panel<panel::SignInPrompt>();
    EXPECT_FALSE(p.running);
    EXPECT_EQ(p.message, "sign-in was cancelled in the browser");
}

TEST(SignIn, CancelStopsTheWorkerAndACancelAfterApprovalStoresNothing) {
    Harness h;
    std::function<void()> worker;
    h.ed.services.run_detached = [&](std::function<void()> body) { worker = std::move(body); };
    h.choose({.start_sign_in = true});
    // A copy of the shared flag, taken now because going back to the prompt drops the running
    // state that holds it.
    auto cancel = h.panel<panel::SignInPrompt>().running->cancel;
    h.choose({.back_to_prompt = true});  // Cancel
    EXPECT_TRUE(cancel->load());
    auto& p = h.panel<panel::SignInPrompt>();
    EXPECT_FALSE(p.running);
    EXPECT_FALSE(p.message);

    // Approved while the cancel arrives: nothing stored, nothing reported.
    Harness late;
    std::function<void()> w;
    late.ed.services.run_detached = [&](std::function<void()> body) { w = std::move(body); };
    late.choose({.start_sign_in = true});
    auto flag = late.panel<panel::SignInPrompt>().running->cancel;
    // The wait still returns an approval after this, so the worker has to look at the flag again
    // between the wait and saving the account.
    late.fakes.during_wait = [&] { flag->store(true); };
    w();
    EXPECT_FALSE(late.fakes.saved_account);
}

TEST(SignIn, OneWorkerAtATime) {
    // A second sign-in waits for the first to end before it starts its exchange.
    Fakes fakes;
    EditorServices s = fakes.services();
    // Held by the test from the start. The first worker counts itself in `started` and then blocks
    // inside its exchange for as long as the test likes.
    std::mutex gate;
    gate.lock();
    std::atomic<int> started{0};
    s.start_sign_in = [&](std::string_view, std::string_view) -> Result<SignIn> {
        ++started;
        std::lock_guard l(gate);
        return fail("offline");
    };
    auto run = [&] {
        auto [tx, rx] = make_channel<SignInProgress>();
        overlay_signin_worker(std::move(tx), {}, std::make_shared<std::atomic<bool>>(false), s);
    };
    std::thread first(run);
    while (started.load() == 0) std::this_thread::yield();
    std::thread second(run);
    // Gives the second thread time to reach its exchange if nothing holds it back. If it is merely
    // slow, `started` is still 1, so the check below cannot fail by accident.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_EQ(started.load(), 1);
    gate.unlock();
    first.join();
    second.join();
    // The first exchange ended in an error, and the second still got its turn: a failed sign-in
    // must let the next one in.
    EXPECT_EQ(started.load(), 2);
}

TEST(Panels, LinksOpenOnlyWhenWeb) {
    for (auto [text, ok] : std::vector<std::pair<const char*, bool>>{{"https://a.b", true},
                                                                     {"http://a", true},
                                                                     {"HTTPS://a", false},
                                                                     {"file:///etc/passwd", false},
                                                                     {"-n http://a", false},
                                                                     {"http", false}})
        EXPECT_EQ(is_web_link(text), ok) << text;
    // Calls the real service, which has to refuse on its own even if a caller skipped the link
    // check.
    EXPECT_FALSE(EditorServices::system().open_url("javascript:alert(1)"));
}

TEST(Scroll, HandOffEndsWithTheMessageOrTheClipboard) {
    for (bool complete : {false, true}) {
        Fakes fakes;
        testing::TempDir dir;
        fakes.history_dir = dir.path();
        std::vector<std::string> boxes;
        int status = -1;
        // Filled by position: a wait that returns at once so the test has no delays, the capture,
        // the message box, and the exit, which here only notes its status.
        ScrollHandoff handoff{[](std::chrono::milliseconds) {},
                              [&](const ScreenRect&) -> Result<Image> {
                                  if (complete) return Image(40, 24000);
                                  return fail(kScrollNotAvailable);
                              },
                              [&](const std::string& text) { boxes.push_back(text); },
                              [&](int s) { status = s; }};
        scroll_capture_thread(ScreenRect{0, 0, 40, 80}, handoff, fakes.services(), fakes.shell());
        // Both endings exit with 0, the failed capture included. The starting value of -1 would
        // remain if the exit were never called.
        EXPECT_EQ(status, 0);
        if (complete) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(fakes.log, (Log{"clipboard png 40x24000", "history", "--thumb entry40.png"}));
        } else {
            EXPECT_EQ(boxes, (Log{std::string("Scrolling capture didn't work: ") + kScrollNotAvailable}));
            // A failed capture shows its message and leaves the clipboard and history untouched.
            EXPECT_TRUE(fakes.log.empty());
        }
    }
}

}  // namespace
}  // namespace veltrane

#include "overlay/final_image.h"

namespace veltrane {
namespace {

std::unique_ptr<OverlayApp> small_app() {
    auto app = std::make_unique<OverlayApp>();
    app->services = OverlayServices{};
    Image img(120, 80);
    for (std::uint32_t y = 0; y < 80; ++y)
        for (std::uint32_t x = 0; x < 120; ++x) {
            auto* p = img.pixel(x, y);
            // Red follows x and green follows y, at most 238 and 237, so neither wraps and no two
            // pixels are alike. A crop that is off by a single pixel therefore compares as
            // different.
            p[0] = std::uint8_t(x * 2), p[1] = std::uint8_t(y * 3), p[2] = 90, p[3] = 255;
        }
    app->screenshot = std::move(img);
    app->screen_rect = Rect{{0, 0}, {60, 40}};  // two pixels a point
    app->selection = Rect{{10, 5}, {50, 35}};
    return app;
}

TEST(WorkerImages, TheUploadComposesWhatCopyWould) {
    auto app = small_app();
    app->editor.document = MarkDocument({Box{{30, 20, 40, 30}}, Step{60, 40, 1}});
    app->editor.tools.background_preset = 1;
    WindowControl window;
    auto source = capture_source(*app, window);
    // The job has to take its own copy of the marks here, since the document is cleared before it
    // runs.
    auto job = source.compose_job();
    ASSERT_TRUE(job);
    app->editor.document.clear();  // later edits do not reach a job already made
    auto later = (*job)();
    // The direct composition below reads the app as it is now, so the same marks are put back to
    // make the two images comparable.
    app->editor.document = MarkDocument({Box{{30, 20, 40, 30}}, Step{60, 40, 1}});
    ASSERT_TRUE(later);
    EXPECT_EQ(*later, *compose_background(*app));
    auto crop = (*source.crop_job())();
    ASSERT_TRUE(crop);
    EXPECT_EQ(*crop, *crop_selection(*app));
}

TEST(WorkerImages, AJobLeftBehindByAClosedOverlayReadsNothing) {
    auto app = small_app();
    WindowControl window;
    // The source is a temporary that is gone after this line, so the job must not depend on it.
    auto job = capture_source(*app, window).crop_job();
    ASSERT_TRUE(job);
    app.reset();  // the frozen image is gone
    // The job must notice that the app's image no longer exists and return nothing, rather than
    // keep the image alive or read through a dangling pointer.
    EXPECT_FALSE((*job)());
}

}  // namespace
}  // namespace veltrane
