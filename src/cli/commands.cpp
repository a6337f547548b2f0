/*
 * Carries out the commands of veltrane-cli, one function each, with run_cli_command choosing among
 * them. A command stops at its first failed required step and returns that error for the process
 * entry to print. Results go out through print_line and side remarks through note_line, so a
 * script reading standard output sees results only. No command leaves anything in memory for
 * another: those that need the account load the settings afresh, and a downloaded update is found
 * again by a later run.
 */
#include "cli/commands.h"

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "base/version.h"
#include "capture/capture.h"
#include "capture/screenshot.h"
#include "claude/claude.h"
#include "config/config.h"
#include "icon/icon.h"
#include "icon/icon_module.h"
#include "image/codec.h"
#include "base/parallel.h"
#include "capture/window_search.h"
#include "scroll/scroll.h"
#include "service/account.h"
#include "service/connection.h"
#include "service/signin.h"
#include "service/upload.h"
#include "textread/textread.h"
#include "update/update_install.h"
#include "update/update_note.h"
#include "update/update_system.h"

namespace veltrane {

namespace {

// For display only: invalid bytes are replaced, so the result may no longer name the file.
std::string path_text(const fs::path& p) { return utf8_lossy(p.string()); }

// The largest file `upload` sends: far above any screenshot, and a file or device that never
// ends (such as /dev/zero) is cut off here instead of filling memory.
constexpr std::size_t kMaxUploadBytes = std::size_t(256) << 20;

// Regular files only: a named pipe or a device would hold the tool (or never end), and is refused
// at once like a file above the cap.
Result<std::string> read_whole_file(const std::string& path) {
    // The shift turns the byte limit back into megabytes, so the message reads 256 MB and follows
    // the constant if it changes.
    const std::string too_large = fmt::format("the file is larger than {} MB", kMaxUploadBytes >> 20);
    auto bytes = read_file_capped(path, kMaxUploadBytes, too_large);
    if (!bytes) return fail(Error(fmt::format("couldn't read {}", path)).caused_by(bytes.error().message()));
    return bytes;
}

// The JPEG quality of written icons.
constexpr int kIconJpegQuality = 90;

enum class ImageFormat { Png, Jpeg, Tiff };

// The format that the path's extension names (any letter case).
Result<ImageFormat> image_format_by_extension(const std::string& path) {
    // Only the last extension counts: "a.jpg.PNG" is a PNG. A name like ".png" has no extension by
    // the rules of std::filesystem and is refused.
    const std::string ext = ascii_lower(fs::path(path).extension().string());
    if (ext == ".png") return ImageFormat::Png;
    if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::Jpeg;
    if (ext == ".tif" || ext == ".tiff") return ImageFormat::Tiff;
    return failf("the file name {} names no image format that can be written (use .png, .jpg or .tiff)", path);
}

// Writes the picture in the format that the path's extension names.
Status write_image_by_extension(const Image& image, const std::string& path) {
    const auto format = image_format_by_extension(path);
    if (!format) return std::unexpected(format.error());
    // A placeholder error, overwritten by whichever branch runs below.
    Result<std::string> bytes = fail("");
    if (*format == ImageFormat::Png) bytes = encode_png(image);
    else if (*format == ImageFormat::Jpeg) bytes = encode_jpeg(image, kIconJpegQuality);
    else bytes = encode_tiff(image);
    if (!bytes) return std::unexpected(bytes.error());
    // Reached only with a complete encoding, so a failed one leaves a file already at the path
    // untouched.
    return replace_file(path, *bytes);
}

Status cmd_login() {
    auto config = load_config();
    if (!config) return std::unexpected(config.error());
    // One copy of the server address serves the request, the wait and the saved account, so the
    // token is stored with the server that issued it.
    const std::string server = config->account.server;
    auto sign_in = start_device_sign_in(server, device_name("Veltrane CLI"));
    if (!sign_in) return std::unexpected(sign_in.error());
    note_line(fmt::format("Approve this code in your browser: {}", terminal_text(sign_in->user_code)));
    note_line(fmt::format("  {}", terminal_text(sign_in->verify_url)));
    // Only web addresses are opened, and never through a shell; a failure is not the login's.
    (void)open_web_url(sign_in->verify_url);
    // Nothing sets this flag, so the wait is never cancelled from here and ends only when
    // wait_for_sign_in returns.
    const std::atomic<bool> never{false};
    auto approval = wait_for_sign_in(server, *sign_in, never);
    if (!approval) return std::unexpected(approval.error());
    // Saved before the success line is printed, so "Signed in" is not claimed for an account that
    // could not be stored.
    if (auto saved = save_account(server, approval->token, approval->email); !saved) return saved;
    print_line(fmt::format("Signed in as {}.", terminal_text(approval->email)));
    return {};
}

Status cmd_logout() {
    auto config = load_config();
    if (!config) return std::unexpected(config.error());
    // Must come before the save below, while the loaded account still holds its token. No outcome
    // is checked, so the local sign-out goes ahead regardless.
    sign_out_device(config->account);
    // Empty token and email mean signed out; the server address is kept for the next login.
    if (auto saved = save_account(config->account.server, "", ""); !saved) return saved;
    print_line("Signed out.");
    return {};
}

Status cmd_upload(const std::string& file) {
    auto bytes = read_whole_file(file);
    // The file is read before the settings, so a wrong path is reported first and without any
    // network traffic.
    if (!bytes) return std::unexpected(bytes.error());
    auto config = load_config();
    if (!config) return std::unexpected(config.error());
    auto uploaded = upload_png(*bytes, config->account);
    if (!uploaded) return std::unexpected(uploaded.error());
    print_line(terminal_text(uploaded->url));
    return {};
}

Status cmd_update() {
    const UpdateSystem system = app_update_system();
    auto release = check_for_update(/*manual=*/true, system);
    if (!release) return std::unexpected(release.error());
    // Two layers: the Result tells whether the check worked, and the optional inside is empty when
    // there is nothing newer. That is a success, not an error.
    if (!*release) {
        print_line(fmt::format("Veltrane {} is the latest version.", APP_VERSION));
        return {};
    }
    print_line(fmt::format("Downloading Veltrane {}…", (*release)->version));
    auto archive = download_update(**release, system);
    if (!archive) return std::unexpected(archive.error());
    print_line(fmt::format("Ready: {} (run `veltrane-cli update --install`)", path_text(*archive)));
    return {};
}

Status cmd_update_install() {
    // Depends on an earlier `update` run having left an archive; nothing is downloaded here. The
    // pair holds the version, then the archive.
    auto ready = ready_update();
    if (!ready) return fail("no update downloaded; run `veltrane-cli update` first");
    print_line(fmt::format("Installing Veltrane {}…", ready->first));
    return install_update(ready->second, /*reopen=*/true, app_update_system());
}

Status cmd_update_go_back() {
    auto previous = previous_app_version();
    if (!previous) return fail("there's no previous version to go back to");
    // Printed before the work starts, as the call below gives the command's final status.
    print_line(fmt::format("Going back to Veltrane {}…", *previous));
    return go_back_to_previous(app_update_system());
}

Result<Image> capture_scroll_region(const std::string& value) {
    const auto n = scroll_rect_numbers(value);
    // Pieces that are not numbers were already dropped, so the count is of valid numbers:
    // "10,20,300" is refused, while "10,x,20,300,400" passes as 10,20,300,400.
    if (n.size() != 4) return fail("--scroll needs x,y,width,height");
    // Each number keeps its low 32 bits; width and height are then read as unsigned.
    auto low32 = [](std::int64_t v) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)); };
    // For example, -1 becomes 4294967295 in 32 bits: as x it reads as -1 again, as a width it
    // stays 4294967295. 4294967297 wraps to 1.
    const ScreenRect region{static_cast<std::int32_t>(low32(n[0])), static_cast<std::int32_t>(low32(n[1])),
                              low32(n[2]), low32(n[3])};
    const std::atomic<bool> never{false};
    return scroll_capture(region, never);
}

Status cmd_capture(const std::vector<std::string>& args) {
    // The encoder's threads start while the screen is read.
    start_workers();
    // Skips the command word; args must hold at least that, or begin() + 1 would run past the end.
    const CaptureOptions options = parse_capture_options({args.begin() + 1, args.end()});
    Result<Image> image = fail("");
    // When both options are given, --scroll wins and --window is ignored. Every branch replaces
    // the placeholder error above.
    if (options.scroll) {
        image = capture_scroll_region(*options.scroll);
    } else if (options.window) {
        image = capture_window_by_title(*options.window);
    } else {
        auto shot = capture_main_display();
        if (shot) image = std::move(shot->image);
        else image = std::unexpected(shot.error());
    }
    if (!image) return std::unexpected(image.error());

    // Saved before any upload, so the picture is still on disk if the settings, the encoding or
    // the network fail afterwards.
    auto saved = save_screenshot_copy(*image);
    if (!saved) return std::unexpected(saved.error());
    if (!options.upload) {
        print_line(path_text(*saved));
        return {};
    }
    auto config = load_config();
    if (!config) return std::unexpected(config.error());
    auto png = encode_png(*image);
    if (!png) return std::unexpected(png.error());
    auto uploaded = upload_png(*png, config->account);
    if (!uploaded) return std::unexpected(uploaded.error());
    // With --upload the link is the result, so the path goes to standard error and standard output
    // stays a single line.
    note_line(fmt::format("saved {}", path_text(*saved)));
    print_line(terminal_text(uploaded->url));
    return {};
}

Status cmd_config() {
    auto path = ensure_config_file();
    if (!path) return std::unexpected(path.error());
    // Printed before opening, so the user has the path even when no editor can be started.
    print_line(path_text(*path));
    return open_config_file();
}

Status cmd_read_text(const std::string& file) {
    // The format is the one the file name's extension names, as in the MCP server's tools.
    auto image = load_image_file(file);
    if (!image) return fail(image.error().context(fmt::format("couldn't open {}", file)));
    // The codes are printed before recognition starts, so they are not lost if it fails. Line
    // feeds in a code are escaped, which keeps each on one line.
    for (const auto& code : read_qr_codes(*image)) print_line("QR: " + terminal_text(code));
    auto text = recognize_text(*image);
    if (!text) return std::unexpected(text.error());
    // Recognised text may span several lines, so its line feeds are kept; other control characters
    // are still escaped.
    print_line(terminal_text(*text, true));
    return {};
}

Status cmd_export_icon(const std::string& size_text, const std::string& path) {
    auto size = parse_u32_strict(size_text);
    if (!size) return fail(size.error().context("size must be a number"));
    // "0" parses as a valid number, so it needs a check of its own.
    if (*size == 0) return fail("icon size must be > 0");
    // SIZE × SIZE × 4 bytes: beyond this the picture alone would take more than a gigabyte.
    if (*size > kMaxIconSize) return failf("icon size must be at most {}", kMaxIconSize);
    // The name is checked before the picture (up to a gigabyte) is drawn.
    if (auto format = image_format_by_extension(path); !format) return std::unexpected(format.error());
    auto icon = app_icon_rgba_from_module(*size);  // the rasteriser is loaded for this command only
    if (!icon) return std::unexpected(icon.error());
    return write_image_by_extension(*icon, path);
}

Status cmd_connect_claude() {
    // Resolved once and passed on, so the path printed is exactly the one registered.
    const fs::path server = mcp_server_path();
    if (auto done = connect_claude_code(server); !done) return done;
    print_line(fmt::format("Connected {} to Claude Code. Start a new Claude Code session to use it.", path_text(server)));
    return {};
}

Status cmd_claude_status() {
    const fs::path server = mcp_server_path();
    print_line(fmt::format("Veltrane MCP server: {}", path_text(server)));
    // "NotConnected" and "NoClaudeCode" are answers, not failures, so the command succeeds with
    // them too.
    print_line(fmt::format("Claude Code: {}", describe_claude_status(claude_status(server))));
    return {};
}

}  // namespace

// Relies on parse_cli_command having checked the shape of the arguments: args[1] and args[2] are
// read without a bounds check. Leaving out a default case lets the compiler warn when a new
// command has no case.
Status run_cli_command(CliCommand command, const std::vector<std::string>& args) {
    switch (command) {
        case CliCommand::Login: return cmd_login();
        case CliCommand::Logout: return cmd_logout();
        case CliCommand::Upload: return cmd_upload(args[1]);
        case CliCommand::Capture: return cmd_capture(args);
        case CliCommand::Config: return cmd_config();
        case CliCommand::Update: return cmd_update();
        case CliCommand::UpdateInstall: return cmd_update_install();
        case CliCommand::UpdateGoBack: return cmd_update_go_back();
        case CliCommand::ReadText: return cmd_read_text(args[1]);
        case CliCommand::ExportIcon: return cmd_export_icon(args[1], args[2]);
        case CliCommand::ConnectClaude: return cmd_connect_claude();
        case CliCommand::ClaudeStatus: return cmd_claude_status();
    }
    // Reached only by a value outside the enumerators, since every case above returns.
    return {};
}

}  // namespace veltrane
