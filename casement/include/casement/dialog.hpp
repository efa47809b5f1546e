// The dialog plug-in ("dialog"): native message boxes and file pickers for pages
// (`plugin:dialog|message`, `open`, `save`) and for native code (`Dialogs`, placed in managed
// state when the plug-in is initialised). Its page script routes window.alert to `message` and
// window.confirm to `confirm` (whether a page may call them is the access table's matter);
// confirm returns false at once, without waiting for the call.
//
// Dialogs are always shown from the main thread's loop; a caller on another thread blocks until
// the dialog closes. Never call the blocking functions on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "casement/app.hpp"

namespace casement {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct FileDialogOptions {
    std::optional<std::string> title;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;  // start folder, or a file in it
    std::optional<std::string> file_name;     // proposed name (save)
    bool multiple = false;
    bool directory = false;
};

// One chosen location: a local path (bytes, as the file system names it) or, for a location
// that has no local path, its URL.
struct PickedPath {
    std::string path;
};
struct PickedUrl {
    std::string url;

    // The local path the URL names by the file-URL rules (percent escapes decoded): only a file
    // URL without a host, or with the host "localhost" (any case), names one.
    std::optional<std::string> local_path() const;
};
using Picked = std::variant<PickedPath, PickedUrl>;

enum class MessageKind { Info, Warning, Error };

struct MessageOptions {
    std::string message;
    std::optional<std::string> title;
    MessageKind kind = MessageKind::Info;
    // Button labels: {"Ok"} by default; two labels give an accept and a cancel button.
    std::vector<std::string> buttons{"Ok"};
};

// The dialog state. Safe to copy and use from any thread but the main thread.
class Dialogs {
  public:
    explicit Dialogs(AppHandle app) : app_(std::move(app)) {}

    // Shows a folder (options.directory) or file picker and waits until it closes: nothing when
    // cancelled, else the chosen locations (one unless options.multiple).
    std::optional<std::vector<Picked>> pick_blocking(const FileDialogOptions& options) const;

  private:
    AppHandle app_;
};

std::unique_ptr<Plugin> make_dialog_plugin();

}  // namespace casement
