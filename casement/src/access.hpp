// Access decisions for command calls: where a call comes from (the calling page's origin) and
// whether the access table lets it through, and to whom. Pure functions without any platform
// state, so that every rule can be tested on its own.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "casement/context.hpp"

namespace casement::access {

// The origin of a calling page as the bridge sees it.
struct PageOrigin {
    bool local = false;
    std::string url;  // the page's address; what a remote URL pattern is matched against
};

// The framework's own schemes and the app URL that decide whether a page is local.
struct OriginRules {
    std::string app_url;
    std::string asset_scheme;                 // e.g. "casement"
    std::string asset_host;                   // e.g. "localhost"
    std::vector<std::string> custom_schemes;  // schemes with a handler registered by the framework
};

// Scheme, host (both lower-case) and port of an address; port -1 for none or the default.
struct OriginParts {
    std::string scheme, host;
    int port = -1;
};

// The rules prepared once (the app URL's origin parsed, the schemes lower-cased), so that
// deciding the origin of a call parses only the page's address.
class OriginClassifier {
  public:
    OriginClassifier() = default;
    explicit OriginClassifier(const OriginRules& rules);
    // Decides the origin of the page at `page_url` (an absolute address, or the "origin" form
    // scheme://host[:port]). An address that does not parse is remote.
    PageOrigin classify(std::string_view page_url) const;
    // Decides the origin of a call from the calling frame's origin and the address of the
    // top-level page around it: local only when both are local. A remote one carries the
    // frame's address when the frame is remote, else the top-level page's.
    // The last decision is kept: a page's calls repeat the same two addresses.
    PageOrigin classify_call(std::string_view frame_origin, std::string_view top_page) const;

  private:
    PageOrigin decide_call_origin(std::string_view frame_origin, std::string_view top_page) const;

    // The last call's addresses and its origin; a copy of the classifier starts empty.
    struct LastCall {
        LastCall() = default;
        LastCall(const LastCall&) {}
        LastCall& operator=(const LastCall&) {
            const std::lock_guard lock(mutex);
            origin.reset();
            return *this;
        }
        std::mutex mutex;
        std::string frame_origin, top_page;
        std::optional<PageOrigin> origin;
    };

    std::string asset_scheme_, asset_host_;
    std::optional<OriginParts> app_;  // nullopt when the app URL does not parse
    std::vector<std::string> custom_schemes_;
    mutable LastCall last_;
};

// As OriginClassifier(rules).classify(page_url).
PageOrigin classify_origin(std::string_view page_url, const OriginRules& rules);

// The origin of `address` spelt as the page's own location gives it (protocol, "//", host and
// port: `location.protocol + "//" + location.host`), taken from the engine's serialisation of
// the address: "http://127.0.0.1:8080/a?b" gives "http://127.0.0.1:8080". Empty when the
// address has no scheme.
std::string location_origin(std::string_view address);

// Whether `a` and `b` have the same scheme, host and port (a port equal to the scheme's
// default counts as no port). Either failing to parse gives false.
bool same_origin(std::string_view a, std::string_view b);

// The entries of `table` under `key` that match the call (they point into `table`); empty for
// no access.
std::vector<const AllowedCommand*> resolve_access(const AccessTable& table, std::string_view key,
                                                  const std::string& window,
                                                  const std::string& webview,
                                                  const PageOrigin& origin);

// Where a permitted call goes.
struct Route {
    enum class Target { Plugin, Application } target = Target::Application;
    std::string plugin;   // for Plugin: the plug-in's name
    std::string command;  // for Plugin: the command after "|"; for Application: the whole name
    std::vector<const AllowedCommand*> acl;  // entries of the access table
};

// The bridge's own command, admitted without the table.
inline constexpr std::string_view kChannelPlugin = "__CHANNEL__";
inline constexpr std::string_view kChannelFetch = "plugin:__CHANNEL__|fetch";

// Decides one call: the route when it may proceed, else the refusal text the page receives.
// Whether the plug-in exists and knows the command is the dispatcher's matter.
[[nodiscard]] std::expected<Route, std::string> decide_call(const AccessTable& table,
                                                            std::string_view key,
                                                            const std::string& window,
                                                            const std::string& webview,
                                                            const PageOrigin& origin);

// Glob match of a whole label (fnmatch rules).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace casement::access
