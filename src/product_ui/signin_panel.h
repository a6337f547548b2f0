#pragma once
// The sign-in panel that the overlay's sign-in prompt and the welcome window show while the
// sign-in worker runs.
#include <functional>
#include <string>

namespace veltrane::ui {

// What the sign-in worker has reported, as the sign-in panel shows it.
struct SignInStatus {
    enum class Kind { Opening, Waiting, Done, Failed };
    Kind kind = Kind::Opening;
    std::string user_code;   // Waiting
    std::string verify_url;  // Waiting
};
// Opening: a spinner and "Opening your browser…"; Waiting: a spinner, the code text and the link
// "Open the page again", which opens verify_url (failures ignored); nothing otherwise.
// `open_url` defaults to the system's browser opener.
void signin_panel(const SignInStatus& status, const std::function<void(const std::string&)>& open_url = {});

}  // namespace veltrane::ui
