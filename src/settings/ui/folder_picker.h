#pragma once
// The native folder picker (a GTK dialog), pumped from the window's frames so the frame loop never
// blocks on it.
#include <filesystem>
#include <optional>
#include <string>

namespace veltrane::settings {

class FolderPicker {
public:
    struct Outcome {
        bool picked = false;  // false: cancelled (or GTK could not start)
        std::string path;     // the picked folder, as the file system names it
    };
    FolderPicker() = default;
    FolderPicker(const FolderPicker&) = delete;
    FolderPicker& operator=(const FolderPicker&) = delete;
    ~FolderPicker();

    // Opens the dialog in `start`; false when GTK cannot start.
    bool open(const std::filesystem::path& start);
    bool is_open() const { return dialog_ != nullptr; }
    // Runs GTK's pending work; the outcome once the user has answered.
    std::optional<Outcome> pump();

private:
    static void on_response(void* dialog, int response, void* self);
    void* dialog_ = nullptr;
    std::optional<Outcome> outcome_;
};

}  // namespace veltrane::settings
