// Event listeners of the pages, by web view. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace casement::detail {

class EventHub {
  public:
    struct Listener {
        std::uint64_t id;  // the listener id the page's handler receives
        std::string event;
        std::uint64_t handler;  // the page's own handler key
    };

    std::uint64_t listen(const std::string& webview, std::string event, std::uint64_t handler);
    bool unlisten(const std::string& webview, std::string_view event, std::uint64_t id);
    // Drops the listeners of a web view whose document was replaced, or that is gone.
    void forget(const std::string& webview);

    // The location origin (access::location_origin) of the local document that a web view
    // shows, or nullopt when the document it shows is not local.
    using LocalOrigin = std::function<std::optional<std::string>(const std::string& webview)>;

    // The script that delivers `event` with `payload_json` to each web view that listens to it
    // (all, or only the one labelled `target`) and shows a local document: web-view label ->
    // script source. The script does nothing in a document of another origin than the one
    // `local_origin` gave, so that a document which replaced it meanwhile hears nothing.
    std::vector<std::pair<std::string, std::string>> delivery_scripts(
        std::string_view event, std::string_view payload_json,
        std::optional<std::string_view> target, const LocalOrigin& local_origin) const;

  private:
    std::map<std::string, std::vector<Listener>> listeners_;
    std::uint64_t next_id_ = 1;
};

// Event names carry letters, digits, '-', '/', ':' and '_' only.
bool valid_event_name(std::string_view name);

}  // namespace casement::detail
