// URL normalisation through GLib's URI parser, and the glob-pattern check.
#include "context_support.hpp"

#include <memory>

#include <glib.h>

namespace casement::context_support {
namespace {

// Deleters that let unique_ptr free GLib's URI, error and string objects on every return path,
// including the early error returns in normalise_url.
struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct CharFree {
    void operator()(char* text) const { g_free(text); }
};

// URLs with these schemes are refused when they have no host; URLs with other schemes may have an
// empty host.
bool needs_host(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

// A host name of dot-separated labels of letters, digits and hyphens (the URI parser itself
// accepts any characters there), or an IP address literal.
bool valid_host(const char* host) {
    // An IP literal skips the label rules below, which would refuse the colons of an IPv6 address.
    if (g_hostname_is_ip_address(host)) return true;
    std::string_view name(host);
    if (name.empty() || name.size() > 253) return false;
    std::size_t label = 0;
    // The loop runs one step past the end so that the last label is closed like any other. For
    // example, "a..b" fails at the second dot with label 0, while "a.b." reaches i == size with
    // label 0 and passes.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            // A trailing dot (the root) is allowed; an empty label elsewhere is not.
            if (label == 0 && !(i == name.size() && i > 0)) return false;
            label = 0;
            continue;
        }
        char c = name[i];
        if (!g_ascii_isalnum(c) && c != '-') return false;
        // Each label is limited to 63 characters; the 253 check above bounds the whole name.
        if (++label > 63) return false;
    }
    return true;
}

}  // namespace

std::expected<std::string, std::string> normalise_url(std::string_view text) {
    std::string owned(text);
    // The parser reads a C string, so an embedded NUL would make it check only the prefix before
    // it.
    if (owned.find('\0') != std::string::npos) return std::unexpected("contains a NUL byte");
    GError* raw_error = nullptr;
    std::unique_ptr<GUri, UriUnref> uri(
        g_uri_parse(owned.c_str(), G_URI_FLAGS_SCHEME_NORMALIZE, &raw_error));
    // The error is taken into ownership before the check, so it is freed whether or not parsing
    // failed.
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (!uri) return std::unexpected(error ? std::string(error->message) : "not a valid URL");
    const char* host = g_uri_get_host(uri.get());
    if (needs_host(g_uri_get_scheme(uri.get())) && (!host || !*host))
        return std::unexpected("URI '" + owned + "' has no host");
    if (host && *host) {
        if (!valid_host(host))
            return std::unexpected("URI '" + owned + "' has an invalid host '" + host + "'");
        // Host names compare without case; store them in lower case.
        std::unique_ptr<char, CharFree> lower(g_ascii_strdown(host, -1));
        // The URI is rebuilt only when lower-casing changed the host, keeping its flags and other
        // parts as parsed.
        if (std::string_view(lower.get()) != host) {
            uri.reset(g_uri_build(g_uri_get_flags(uri.get()), g_uri_get_scheme(uri.get()),
                                  g_uri_get_userinfo(uri.get()), lower.get(),
                                  g_uri_get_port(uri.get()), g_uri_get_path(uri.get()),
                                  g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get())));
        }
    }
    // g_uri_to_string returns a newly allocated string, which the wrapper frees after it is
    // copied.
    std::unique_ptr<char, CharFree> normalised(g_uri_to_string(uri.get()));
    return std::string(normalised.get());
}

// Scans once from left to right. An escaped character and the inside of a bracket class are
// skipped, so a "*" in either is not counted as a wildcard.
std::expected<void, std::string> check_glob(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '\\') {
            if (i + 1 == pattern.size()) return std::unexpected("dangling escape at the end");
            ++i;
        } else if (c == '[') {
            // A "]" right after "[", "[!" or "[^" is a literal member of the class.
            std::size_t j = i + 1;
            if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
            // For example, in "[]a]" j moves past the first "]", and the class closes at index 3.
            if (j < pattern.size() && pattern[j] == ']') ++j;
            std::size_t close = pattern.find(']', j);
            if (close == std::string_view::npos)
                return std::unexpected("unclosed character class at index " + std::to_string(i));
            i = close;
        } else if (c == '*') {
            std::size_t run = 1;
            while (i + run < pattern.size() && pattern[i + run] == '*') ++run;
            if (run > 2)
                return std::unexpected("wildcards are either * or **, at index " +
                                       std::to_string(i));
            if (run == 2) {
                bool starts = i == 0 || pattern[i - 1] == '/';
                bool ends = i + 2 == pattern.size() || pattern[i + 2] == '/';
                if (!starts || !ends)
                    return std::unexpected("** must form a whole path component, at index " +
                                           std::to_string(i));
            }
            // Moves past the whole run, so a "**" is checked once rather than again from its
            // second star.
            i += run - 1;
        }
    }
    return {};
}

}  // namespace casement::context_support
