// What the portable code takes from GLib: URL parsing and resolution, file URLs, UTF-8 repair
// and the XDG user folders.
#include <glib.h>

#include <utility>

#include "backend.hpp"
#include "gtk/glib_ptr.hpp"

namespace casement::detail::backend {

std::optional<UrlParts> parse_url(std::string_view url) {
    const std::string text(url);
    // Only an absolute URL parses; a relative reference gives nullopt.
    gtk::GUriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri) return std::nullopt;
    UrlParts parts;
    // The scheme is lowercased here, the host stays empty when the URL has none, and the port is
    // GLib's -1 when none is written.
    parts.scheme = g_uri_get_scheme(uri.get());
    for (auto& c : parts.scheme) c = g_ascii_tolower(c);
    if (const char* host = g_uri_get_host(uri.get())) parts.host = host;
    parts.port = g_uri_get_port(uri.get());
    return parts;
}

std::expected<std::string, Error> resolve_url(std::string_view base, std::string_view reference) {
    const std::string b(base), ref(reference);
    gtk::GErrorPtr error;
    gtk::GCharPtr joined(
        g_uri_resolve_relative(b.c_str(), ref.c_str(), G_URI_FLAGS_NONE, error.out()));
    if (!joined)
        return std::unexpected(Error{Error::Kind::Other, error.message_or("invalid URL"), {}});
    return std::string(joined.get());
}

std::optional<FileUrl> parse_file_url(std::string_view url) {
    const std::string text(url);
    gchar* raw_host = nullptr;
    gtk::GCharPtr path(g_filename_from_uri(text.c_str(), &raw_host, nullptr));
    // Adopted before the path is checked, so the host text is freed on failure as well.
    gtk::GCharPtr host(raw_host);
    if (!path) return std::nullopt;
    FileUrl out{path.get(), std::nullopt};
    if (host) out.host = host.get();
    return out;
}

std::string valid_utf8(std::string_view bytes) {
    // Invalid byte sequences are replaced with U+FFFD rather than refused.
    gtk::GCharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    return std::string(valid.get());
}

std::optional<std::string> user_folder(UserFolder folder) {
    static constexpr std::pair<UserFolder, GUserDirectory> kFolders[] = {
        {UserFolder::Desktop, G_USER_DIRECTORY_DESKTOP},
        {UserFolder::Documents, G_USER_DIRECTORY_DOCUMENTS},
        {UserFolder::Download, G_USER_DIRECTORY_DOWNLOAD},
        {UserFolder::Music, G_USER_DIRECTORY_MUSIC},
        {UserFolder::Pictures, G_USER_DIRECTORY_PICTURES},
        {UserFolder::PublicShare, G_USER_DIRECTORY_PUBLIC_SHARE},
        {UserFolder::Templates, G_USER_DIRECTORY_TEMPLATES},
        {UserFolder::Videos, G_USER_DIRECTORY_VIDEOS},
    };
    for (const auto& [known, which] : kFolders) {
        // A folder missing from the table, or one the user has not set (null or empty), gives
        // nullopt.
        if (known != folder) continue;
        // GLib owns the text.
        if (const char* path = g_get_user_special_dir(which); path && *path)
            return std::string(path);
    }
    return std::nullopt;
}

}  // namespace casement::detail::backend
