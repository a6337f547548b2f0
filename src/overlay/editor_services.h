#pragma once
// What the editor reaches outside itself: the side effects of its actions, workers and panel
// buttons (EditorServices, with real defaults; tests replace them), and the window's hooks
// (EditorWindowHooks, set by the drawing side). The clipboard and starting copies of the
// program are OverlayServices.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "image/image.h"
#include "service/signin.h"
#include "service/upload.h"

namespace veltrane {

struct EditorServices {
    std::function<Result<Config>()> load_config;
    // Changes the settings file under its lock (only called when it could be read).
    std::function<Status(const std::function<void(Config&)>&)> update_config;
    // Opens an http:// or https:// link with the system opener (no shell); refuses the rest.
    std::function<Status(const std::string& url)> open_url;
    std::function<Status()> open_config_file;
    std::function<Result<std::string>(const Image&)> encode_png;
    std::function<Result<std::filesystem::path>(std::string_view png)> history_add_png;
    std::function<Result<std::filesystem::path>(const Image&)> save_copy;
    std::function<Result<UploadResult>(std::string_view png, const Account& account, bool quick)> upload;
    std::function<std::vector<std::string>(const Image&)> read_qr;
    std::function<Result<std::string>(const Image&)> recognize_text;
    // Runs the body on a new detached thread; a thread that cannot start is a panic.
    std::function<void(std::function<void()>)> run_detached;
    std::function<Result<SignIn>(std::string_view server, std::string_view name)> start_sign_in;
    std::function<Result<SignInApproval>(std::string_view server, const SignIn&, const std::atomic<bool>& cancel)>
        wait_for_sign_in;
    std::function<Status(const std::string& server, const std::string& token, const std::string& email)>
        save_account;
    std::function<std::chrono::system_clock::time_point()> wall_now;

    static EditorServices system();
};

// What the window gives the editor's workers and panels, set by the drawing side; it fills in
// whatever the WindowControl of an action leaves empty.
struct EditorWindowHooks {
    std::function<void()> repaint;  // any thread
    std::function<void(bool)> set_on_top;
    std::function<void()> focus;
    std::function<void(const std::string&)> message_box;  // any thread; returns once dismissed
};

}  // namespace veltrane
