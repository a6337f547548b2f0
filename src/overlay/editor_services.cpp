// The editor's real services: the settings file, the system opener, the history, the service's
// upload and sign-in, the text reader, and detached threads.
#include "overlay/editor_services.h"

#include <chrono>
#include <utility>

#include "base/process.h"
#include "base/thread.h"
#include "capture/history.h"
#include "capture/screenshot.h"
#include "image/codec.h"
#include "overlay/actions.h"
#include "textread/textread.h"

namespace veltrane {

EditorServices EditorServices::system() {
    EditorServices s;
    // The veltrane:: prefix is needed where a function shares its name with a member: inside this
    // static member function the bare name would find the member instead.
    s.load_config = [] { return veltrane::load_config(); };
    // The caller gets just success or the error; the value that the underlying call returns is
    // dropped.
    s.update_config = [](const std::function<void(Config&)>& change) -> Status {
        auto r = veltrane::update_config(change);
        if (!r) return fail(r.error());
        return {};
    };
    s.open_url = [](const std::string& url) -> Status {
        // The check comes before the spawn because xdg-open also accepts file paths and other
        // schemes. The address is passed as an argument of its own, so no shell parses it.
        if (!is_web_link(url)) return failf("refusing to open {}: not a web address", url);
        return spawn_detached({"xdg-open", url});
    };
    s.open_config_file = [] { return veltrane::open_config_file(); };
    s.encode_png = [](const Image& image) { return veltrane::encode_png(image); };
    // Reads the system clock itself, so replacing wall_now in a test doesn't change the time given
    // to the history.
    s.history_add_png = [](std::string_view png) { return veltrane::history_add_png(png, std::chrono::system_clock::now()); };
    s.save_copy = [](const Image& image) { return save_screenshot_copy(image); };
    s.upload = [](std::string_view png, const Account& account, bool quick) { return upload_png(png, account, quick); };
    s.read_qr = [](const Image& image) { return read_qr_codes(image); };
    s.recognize_text = [](const Image& image) { return veltrane::recognize_text(image); };
    s.run_detached = [](std::function<void()> body) { start_detached("overlay-job", std::move(body)); };
    s.start_sign_in = [](std::string_view server, std::string_view name) { return start_device_sign_in(server, name); };
    // The flag is passed on by reference, so it has to outlive the wait; another thread can set it
    // meanwhile.
    s.wait_for_sign_in = [](std::string_view server, const SignIn& sign_in, const std::atomic<bool>& cancel) {
        return veltrane::wait_for_sign_in(server, sign_in, cancel);
    };
    s.save_account = [](const std::string& server, const std::string& token, const std::string& email) {
        return veltrane::save_account(server, token, email);
    };
    s.wall_now = [] { return std::chrono::system_clock::now(); };
    return s;
}

}  // namespace veltrane
