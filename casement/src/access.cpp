/*
 * Decides where a command call comes from and whether the access table lets it through. Addresses
 * are reduced to a lower-cased scheme and host and a port, with the scheme's default port dropped,
 * so comparisons ignore case and an explicit default port. OriginClassifier parses the app URL and
 * lower-cases the schemes once, and classify_call reuses its last answer under a mutex.
 * resolve_access keeps the table entries whose origin, window and web-view patterns fit the call,
 * and decide_call turns that into a plug-in route, an application route or a refusal text.
 */
#include "access.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "backend.hpp"

namespace casement::access {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

int default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return -1;
}

std::optional<OriginParts> parse_origin(std::string_view url) {
    const auto uri = detail::backend::parse_url(url);
    if (!uri) return std::nullopt;
    OriginParts parts;
    parts.scheme = lower(uri->scheme);
    parts.host = lower(uri->host);
    parts.port = uri->port;
    if (parts.port == default_port(parts.scheme)) parts.port = -1;
    return parts;
}

bool same_parts(const OriginParts& a, const OriginParts& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// fnmatch on a text already NUL-terminated, so that matching many patterns copies nothing.
bool glob_match_c(const std::string& pattern, const char* text) {
    return fnmatch(pattern.c_str(), text, 0) == 0;
}

}  // namespace

// The views are copied because fnmatch needs NUL-terminated texts; with flags 0, '*' also matches
// '/' and the match is case-sensitive.
bool glob_match(std::string_view pattern, std::string_view text) {
    const std::string p(pattern), t(text);
    return fnmatch(p.c_str(), t.c_str(), 0) == 0;
}

bool same_origin(std::string_view a, std::string_view b) {
    const auto pa = parse_origin(a);
    const auto pb = parse_origin(b);
    // An address that does not parse is never the same origin, not even as itself.
    if (!pa || !pb) return false;
    return same_parts(*pa, *pb);
}

OriginClassifier::OriginClassifier(const OriginRules& rules)
    : asset_scheme_(lower(rules.asset_scheme)),
      asset_host_(lower(rules.asset_host)),
      app_(parse_origin(rules.app_url)) {
    for (const auto& scheme : rules.custom_schemes) custom_schemes_.push_back(lower(scheme));
}

PageOrigin OriginClassifier::classify(std::string_view page_url) const {
    // Starts as remote, keeping the address as given (not lower-cased), because remote URL
    // patterns are matched against exactly this text.
    PageOrigin origin{false, std::string(page_url)};
    const auto page = parse_origin(page_url);
    if (!page) return origin;
    // Any one of three tests makes a page local: the asset scheme together with the asset host,
    // the app URL's exact origin, or any custom scheme whatever its host.
    origin.local = (page->scheme == asset_scheme_ && page->host == asset_host_) ||
                   (app_ && same_parts(*page, *app_)) ||
                   std::find(custom_schemes_.begin(), custom_schemes_.end(), page->scheme) !=
                       custom_schemes_.end();
    return origin;
}

PageOrigin OriginClassifier::classify_call(std::string_view frame_origin,
                                           std::string_view top_page) const {
    {
        // The lock covers only the lookup and the store, so classify runs unlocked; two threads
        // may both compute, and the later store wins with the same answer for the same pair.
        const std::lock_guard lock(last_.mutex);
        if (last_.origin && last_.frame_origin == frame_origin && last_.top_page == top_page)
            return *last_.origin;
    }
    PageOrigin origin = decide_call_origin(frame_origin, top_page);
    const std::lock_guard lock(last_.mutex);
    last_.frame_origin = frame_origin;
    last_.top_page = top_page;
    last_.origin = origin;
    return origin;
}

PageOrigin OriginClassifier::decide_call_origin(std::string_view frame_origin,
                                                std::string_view top_page) const {
    PageOrigin frame = classify(frame_origin);
    if (!frame.local) return frame;
    PageOrigin top = classify(top_page);
    return top.local ? frame : top;
}

std::string location_origin(std::string_view address) {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string out = lower(address.substr(0, colon + 1)) + "//";
    std::string_view rest = address.substr(colon + 1);
    if (!rest.starts_with("//")) return out;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    out += authority;
    return out;
}

// Builds a fresh classifier each time, so the app URL is parsed on every call.
PageOrigin classify_origin(std::string_view page_url, const OriginRules& rules) {
    return OriginClassifier(rules).classify(page_url);
}

std::vector<const AllowedCommand*> resolve_access(const AccessTable& table, std::string_view key,
                                                  const std::string& window,
                                                  const std::string& webview,
                                                  const PageOrigin& origin) {
    // A denial under the key wins over every allowed entry.
    if (table.denied.contains(key)) return {};
    const auto found = table.allowed.find(key);
    if (found == table.allowed.end()) return {};
    std::vector<const AllowedCommand*> matches;
    for (const auto& entry : found->second) {
        bool origin_fits = false;
        // A Local entry fits only local pages; a URL entry fits only remote pages, and its glob
        // must match the whole address, path included.
        if (entry.origin.kind == Origin::Kind::Local) {
            origin_fits = origin.local;
        } else if (!origin.local) {
            origin_fits = std::any_of(
                entry.origin.urls.begin(), entry.origin.urls.end(),
                [&](const std::string& p) { return glob_match_c(p, origin.url.c_str()); });
        }
        if (!origin_fits) continue;
        // Either list may match; an entry whose webview and window lists are both empty never
        // fits.
        const bool place_fits =
            std::any_of(entry.webviews.begin(), entry.webviews.end(),
                        [&](const std::string& p) { return glob_match_c(p, webview.c_str()); }) ||
            std::any_of(entry.windows.begin(), entry.windows.end(),
                        [&](const std::string& p) { return glob_match_c(p, window.c_str()); });
        // The pointers stay valid only while `table` lives unchanged.
        if (place_fits) matches.push_back(&entry);
    }
    return matches;
}

std::expected<Route, std::string> decide_call(const AccessTable& table, std::string_view key,
                                              const std::string& window, const std::string& webview,
                                              const PageOrigin& origin) {
    auto acl = resolve_access(table, key, window, webview, origin);
    const bool granted = !acl.empty();
    const auto refusal = [&] { return "Command " + std::string(key) + " not allowed by ACL"; };

    // Example: "plugin:fs|read" routes to plug-in "fs" with command "read"; "plugin:fs" gives an
    // empty command. Only the channel fetch passes without a grant.
    constexpr std::string_view kPrefix = "plugin:";
    if (key.starts_with(kPrefix)) {
        if (!granted && key != kChannelFetch) return std::unexpected(refusal());
        const std::string_view rest = key.substr(kPrefix.size());
        const auto bar = rest.find('|');
        Route route;
        route.target = Route::Target::Plugin;
        route.plugin = std::string(rest.substr(0, bar));
        route.command =
            bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
        route.acl = std::move(acl);
        return route;
    }

    // A local page may call an application command that the table never mentions, with an empty
    // acl; a listed command, or any call from a remote page, needs a matching entry.
    const bool listed = table.allowed.contains(key) || table.denied.contains(key);
    if ((listed || !origin.local) && !granted) return std::unexpected(refusal());
    Route route;
    route.target = Route::Target::Application;
    route.command = std::string(key);
    route.acl = std::move(acl);
    return route;
}

}  // namespace casement::access
