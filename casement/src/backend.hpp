// The platform backend as the portable framework code sees it: portable types, and typed
// operations on the main loop, windows, web views, dialogs, menus, images, addresses and user
// folders. One backend is built in (CMake's CASEMENT_BACKEND names its folder under src/); it
// defines every operation declared here and nothing of it shows through: no toolkit type
// appears in this header.
//
// Operations run on the main thread unless said otherwise. Those that name a window or a web
// view by its label fail with no_window / no_webview when there is none.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "casement/context.hpp"
#include "casement/dialog.hpp"
#include "casement/error.hpp"
#include "resource_table.hpp"

namespace casement::detail {

struct AppCore;

// The URI schemes of the framework: calls from pages, and the context's web assets.
inline constexpr std::string_view kIpcScheme = "casement-ipc";
inline constexpr std::string_view kAssetScheme = "casement";
inline constexpr std::string_view kAssetHost = "localhost";

// Largest image accepted, in pixels (128 MiB of RGBA), and largest encoded input.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 25;
inline constexpr std::size_t kMaxEncodedImageBytes = std::size_t{64} * 1024 * 1024;

// Menu item kinds, by their names in arguments and answers.
enum class MenuKind { Menu, Submenu, MenuItem, Check, Icon, Predefined };

// One menu, submenu or item of the menu plug-in's model. The backend builds menus from it as
// it is when shown, and keeps `checked` true to a check item the user toggled.
struct MenuEntry : Resource {
    MenuKind kind = MenuKind::MenuItem;
    ResourceTable::Rid rid = 0;
    std::string id;  // what an activation reports to the page
    std::string text;
    bool enabled = true;
    bool checked = false;                           // Check
    std::optional<std::string> accelerator;         // as given, e.g. "CmdOrCtrl+Shift+S"
    std::optional<Image> icon;                      // Icon
    std::string predefined;                         // Predefined: "Copy", "Separator", "Quit", ...
    std::vector<std::shared_ptr<MenuEntry>> items;  // Menu and Submenu

    bool is_container() const { return kind == MenuKind::Menu || kind == MenuKind::Submenu; }
    // {rid, kind, id}: how answers name an item (plugins/menu_model.cpp).
    nlohmann::json reference() const;
};

}  // namespace casement::detail

namespace casement::detail::backend {

// Positions and sizes are physical pixels.
struct Point {
    double x = 0, y = 0;
};
struct Size {
    double width = 0, height = 0;
};
struct Rect {
    Point position;
    Size size;
};

struct Monitor {
    std::optional<std::string> name;
    Rect area;
    Rect work_area;
    double scale_factor = 1;
};

// A window's client area and its frame.
struct WindowGeometry {
    Rect inner, outer;
};

// What a window can be asked whether it is.
enum class WindowFlag {
    AlwaysOnTop,
    Closable,
    Decorated,
    Enabled,
    Focused,
    Fullscreen,
    Maximizable,
    Maximized,
    Minimizable,
    Minimized,
    Resizable,
    Visible,
};

enum class Theme { Light, Dark };

struct WebViewInfo {
    std::string label, window_label;
};

enum class FileDialogMode { Open, Save };

// Called with the id of an activated menu item (a predefined item does its own action instead).
using MenuActivated = std::function<void(const std::string& id)>;

// The parts of an absolute URL that access decisions and settings look at.
struct UrlParts {
    std::string scheme;  // lower-cased
    std::string host;    // as written; empty when the URL has none
    int port = -1;       // -1 when the URL names none
};

// A file URL's path (percent escapes decoded, bytes as the file system names them) and host.
struct FileUrl {
    std::string path;
    std::optional<std::string> host;
};

// The XDG user folders.
enum class UserFolder {
    Desktop,
    Documents,
    Download,
    Music,
    Pictures,
    PublicShare,
    Templates,
    Videos
};

// ---- The main loop and the process -----------------------------------------------------------

// Opens the display and the web context and registers the framework's schemes, which answer
// through `core` (kept for the life of the process). Error kind Runtime.
[[nodiscard]] std::expected<void, Error> init(AppCore& core);

// Runs the main loop, with `started` as its first task, until quit_main_loop.
void run_main_loop(std::function<void()> started);
bool main_loop_running();
// Ends run_main_loop once the current task returns; nothing when no loop was made. Any thread.
void quit_main_loop() noexcept;
// From any thread: runs `task` once on the main loop, soon.
void schedule_on_main(void (*task)());

// ---- Windows ---------------------------------------------------------------------------------

// Creates a window with its web view from `settings` and loads its URL (resolved against the
// app URL). Error kind Window: a label already taken, a URL that does not resolve.
[[nodiscard]] std::expected<void, Error> create_window(AppCore& core,
                                                       const WindowSettings& settings);

// The address a window opens: its `url` resolved against the app URL ("index.html" is the app
// URL itself). Any thread.
[[nodiscard]] std::expected<std::string, Error> resolve_window_url(std::string_view app_url,
                                                                   std::string_view url);

bool window_exists(const std::string& label);
// The labels of the open windows, in the order of their web views' labels.
std::vector<std::string> window_labels();

[[nodiscard]] std::expected<std::string, Error> window_title(const std::string& label);
[[nodiscard]] std::expected<double, Error> window_scale_factor(const std::string& label);
[[nodiscard]] std::expected<WindowGeometry, Error> window_geometry(const std::string& label);
[[nodiscard]] std::expected<bool, Error> window_flag(const std::string& label, WindowFlag flag);
// The monitor that shows most of the window; nullopt when none does.
[[nodiscard]] std::expected<std::optional<Monitor>, Error> window_monitor(const std::string& label);
// Maximises a resizable window, or restores a maximised one; others stay as they are.
[[nodiscard]] std::expected<void, Error> toggle_maximize(const std::string& label);

std::vector<Monitor> monitors();
std::optional<Monitor> primary_monitor();
std::optional<Monitor> monitor_at(Point point);
Point cursor_position();
Theme theme();

// ---- Web views -------------------------------------------------------------------------------

std::vector<WebViewInfo> webviews();
// The web view's place and size within its window.
[[nodiscard]] std::expected<Point, Error> webview_position(const std::string& label);
[[nodiscard]] std::expected<Size, Error> webview_size(const std::string& label);
// Turns on the engine's developer tools and opens or closes the inspector.
[[nodiscard]] std::expected<void, Error> toggle_devtools(const std::string& label);

// Runs `script` in the main frame of the web view, if it exists; no answer.
void evaluate_script(const std::string& webview_label, std::string script);

// The address of the document that the web view shows (its last committed top-level load), or
// nullopt when there is no such web view or it shows none yet.
std::optional<std::string> page_address(const std::string& webview_label);

// ---- Dialogs ---------------------------------------------------------------------------------
// Each shows a dialog without a nested loop and calls `done` once, on the main thread, when it
// closes.

// `done` gets nothing when cancelled, else the chosen locations.
void show_file_dialog(const FileDialogOptions& options, FileDialogMode mode,
                      std::function<void(std::optional<std::vector<Picked>>)> done);
// `done` gets the label of the button pressed, or nothing when the box was closed otherwise.
void show_message_dialog(const MessageOptions& options,
                         std::function<void(std::optional<std::string>)> done);

// ---- Menus -----------------------------------------------------------------------------------

// Why `accelerator` cannot be shown on a menu item ("unknown key `F25` in `Ctrl+F25`"), if it
// cannot. Any thread.
[[nodiscard]] std::expected<void, Error> check_accelerator(std::string_view accelerator);

// Shows `menu` as the menu bar of the window, in place of the bar it had. The bar is built
// from the model as it is now; call again after the model changed.
[[nodiscard]] std::expected<void, Error> show_menu_bar(const std::string& window_label,
                                                       const std::shared_ptr<MenuEntry>& menu,
                                                       MenuActivated on_activate);
// Opens `menu` as a popup over the window: at `at` (within the window) or else at the pointer.
[[nodiscard]] std::expected<void, Error> popup_menu(const std::string& window_label,
                                                    const std::shared_ptr<MenuEntry>& menu,
                                                    std::optional<Point> at,
                                                    MenuActivated on_activate);

// ---- Images, addresses, text and folders (any thread) ----------------------------------------

// Decodes an encoded image into RGBA pixels (images without alpha become opaque); refuses
// inputs over kMaxEncodedImageBytes and images over kMaxImagePixels. The message starts with
// "image decode: ".
[[nodiscard]] std::expected<Image, Error> decode_image(std::span<const std::uint8_t> bytes);

// The parts of an absolute URL, or nullopt when `url` does not parse as one.
std::optional<UrlParts> parse_url(std::string_view url);
// `reference` resolved against the absolute URL `base`; an absolute reference stays as it is.
// The error says why the platform's parser refused it.
[[nodiscard]] std::expected<std::string, Error> resolve_url(std::string_view base,
                                                            std::string_view reference);
// The path and host of a file URL, or nullopt for another URL or one that names no path.
std::optional<FileUrl> parse_file_url(std::string_view url);

// `bytes` as valid UTF-8: each invalid sequence becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);

// The user folder as the user's settings name it, or nullopt when it is not set.
std::optional<std::string> user_folder(UserFolder folder);

// ---- Shared by every backend (backend.cpp) ---------------------------------------------------

Error no_window(std::string_view label);   // "window `label` not found"
Error no_webview(std::string_view label);  // "webview `label` not found"

// ---- Hooks: the platform's part of the portable operations above -----------------------------

// create_window once the label is known to be free and `url` is the resolved address.
[[nodiscard]] std::expected<void, Error> create_window_impl(AppCore& core,
                                                            const WindowSettings& settings,
                                                            const std::string& url);

}  // namespace casement::detail::backend
