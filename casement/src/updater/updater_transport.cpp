// The updater's HTTP transfers (libcurl): the manifest check across the endpoints and the
// download of a release, which is handed on only once its signature has been verified.
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <sys/try.hpp>

#include "ascii.hpp"
#include "casement/updater.hpp"

namespace casement::updater {
namespace {

// A manifest is a small JSON document; an update is one executable.
constexpr std::uint64_t kMaxManifestBytes = 4ull << 20;
// The shift gives 1 GiB (1,073,741,824 bytes), against 4 MiB (4,194,304 bytes) for a manifest;
// on_data stops a transfer before its body would pass the limit that http_get was given.
constexpr std::uint64_t kMaxUpdateBytes = 1ull << 30;

// unique_ptr calls curl_easy_cleanup through this on every return path of http_get, early error
// returns included.
struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
// curl_slist_free_all frees the whole chain from its head, so one owner of the head is enough for
// every header line.
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// State that on_data reaches through CURLOPT_WRITEDATA. body points into the HttpResponse being
// filled. too_large tells a stop at the size limit apart from a network failure. progress may
// point at an empty function.
struct Sink {
    CURL* curl = nullptr;
    std::vector<std::uint8_t>* body = nullptr;
    std::uint64_t max_bytes = 0;
    bool too_large = false;
    const ProgressFn* progress = nullptr;
};

// The check runs before the append, so body never exceeds max_bytes. For example, with the 4 MiB
// limit, 4,194,000 bytes held and a 16,384-byte chunk arriving, 4,210,384 > 4,194,304, so nothing
// is appended. Returning 0 instead of length makes libcurl end the transfer with an error.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const std::size_t length = size * count;
    if (sink.body->size() + length > sink.max_bytes) {
        sink.too_large = true;
        return 0;  // aborts the transfer
    }
    sink.body->insert(sink.body->end(), data, data + length);
    if (sink.progress && *sink.progress) {
        // When the server sent no Content-Length, libcurl leaves -1 here, and the callback then
        // gets nullopt for the total.
        curl_off_t total = -1;
        curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        (*sink.progress)(length, total >= 0 ? std::optional<std::uint64_t>(total) : std::nullopt);
    }
    return length;
}

// The characters that HTTP allows in a header name. A name made only of these cannot hold a colon,
// a space or a line break.
bool is_token_char(char c) {
    return detail::ascii_alnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// curl_global_init must run once before any easy handle is made; call_once keeps that true when
// several threads call http_get at the same time.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// A null value means no headers and gives an empty list. The first bad entry fails the whole set,
// so no partial list is ever returned.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> parse_headers(
    const nlohmann::json& headers) {
    std::vector<std::pair<std::string, std::string>> out;
    if (headers.is_null()) return out;
    if (!headers.is_object())
        return std::unexpected("updater headers must be an object of strings");
    for (const auto& [name, value] : headers.items()) {
        if (!value.is_string())
            return std::unexpected(fmt::format("updater header `{}` must be a string", name));
        const auto& text = value.get_ref<const std::string&>();
        const bool name_ok = !name.empty() && std::all_of(name.begin(), name.end(), is_token_char);
        // The explicit length of 3 keeps the NUL inside the set; a plain literal would end at it.
        // Refusing CR and LF stops a value such as "a\r\nHost: b" from adding a second header
        // line.
        const bool value_ok =
            text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
        if (!name_ok || !value_ok)
            return std::unexpected(fmt::format("invalid updater header `{}`", name));
        out.emplace_back(name, text);
    }
    return out;
}

// Any HTTP status counts as success here, and callers check response.status themselves. Only a
// client, transport or size failure becomes an error.
std::expected<HttpResponse, std::string> http_get(const std::string& url,
                                                  const TransferOptions& options,
                                                  std::uint64_t max_bytes,
                                                  const ProgressFn& progress) {
    init_curl_once();
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected("the HTTP client could not be initialised");
    CURL* c = curl.get();

    HttpResponse response;
    Sink sink{c, &response.body, max_bytes, false, &progress};
    // The buffer is zeroed so that the check after the transfer can tell whether libcurl wrote a
    // message into it.
    char error[CURL_ERROR_SIZE] = {};
    // The same list also limits redirects, so an https URL cannot be redirected to plain http
    // unless insecure transport is allowed.
    const char* protocols = options.insecure_transport ? "http,https" : "https";

    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    for (const auto& [name, value] : options.headers) {
        const auto line = std::string(name).append(": ").append(value);
        // On success, ownership passes to the returned head, and release() first keeps reset()
        // from freeing that same list. On failure, libcurl leaves the old list intact and
        // header_list still frees it on return.
        curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
        if (!next) return std::unexpected("out of memory for the request headers");
        (void)header_list.release();
        header_list.reset(next);
    }

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // workers must not get SIGALRM
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L);
    // 2 makes libcurl check the certificate's name against the host; 0 turns that check off.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, options.accept_invalid_hostnames ? 0L : 2L);
    if (options.ca_file) {
        curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
        // Clearing CAPATH means only the certificates in ca_file are used to verify the peer.
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    // Only the connection phase has a fixed 30-second limit; without timeout_ms, the transfer as a
    // whole has none.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    if (options.timeout_ms)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(*options.timeout_ms));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "casement-updater/1");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

    const CURLcode code = curl_easy_perform(c);
    // This is checked before the CURLcode, because a stop at the size limit also makes libcurl
    // report a write error.
    if (sink.too_large)
        return std::unexpected(
            fmt::format("the response from {} exceeds {} bytes", url, max_bytes));
    if (code != CURLE_OK)
        return std::unexpected(fmt::format("request to {} failed: {}", url,
                                           error[0] ? error : curl_easy_strerror(code)));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

// Endpoints are tried in order. A 204 or a valid 200 manifest ends the search, and any other
// outcome moves on to the next endpoint. An empty optional means no newer release.
std::expected<std::optional<Release>, std::string> check_endpoints(const CheckRequest& request) {
    if (request.endpoints.empty()) return std::unexpected("no updater endpoints are configured");
    const auto current = request.current.to_string();
    std::string last_error;
    for (const auto& endpoint : request.endpoints) {
        // The request URL is built from the endpoint, target, arch and the current version string.
        const auto url = fill_endpoint(endpoint, request.target, request.arch, current);
        if (auto ok = check_transport(url, request.transfer.insecure_transport); !ok) {
            last_error = ok.error();
            continue;
        }
        auto response = http_get(url, request.transfer, kMaxManifestBytes);
        if (!response) {
            last_error = response.error();
            continue;
        }
        // 204 settles the check as "no update" at once, without asking the remaining endpoints.
        if (response->status == 204) return std::optional<Release>{};
        if (response->status != 200) {
            last_error = fmt::format("{} answered with status {}", url, response->status);
            continue;
        }
        const std::string_view body(reinterpret_cast<const char*>(response->body.data()),
                                    response->body.size());
        auto release = parse_manifest(body, request.platform);
        if (!release) {
            last_error = fmt::format("{}: {}", url, release.error());
            continue;
        }
        // A manifest version that is equal or older counts as no update; for example, current
        // 1.2.0 and manifest 1.2.0 give an empty optional.
        if (compare(release->version, request.current) <= 0) return std::optional<Release>{};
        return std::optional<Release>(std::move(*release));
    }
    // Every path through the loop either returns or sets last_error, so only the last endpoint's
    // failure is reported here.
    return std::unexpected("no updater endpoint gave a valid update manifest; last error: " +
                           last_error);
}

// The URL is checked first, and the body is capped at kMaxUpdateBytes. The signature is then
// verified over the full body before any byte is returned, so a failure at any step yields only an
// error message.
std::expected<std::vector<std::uint8_t>, std::string> download_verified(
    const Release& release, const PublicKey& key, const TransferOptions& options,
    const ProgressFn& progress) {
    if (auto ok = check_transport(release.url, options.insecure_transport); !ok)
        return std::unexpected("the update's download URL is refused: " + ok.error());
    HttpResponse response = TRY(http_get(release.url, options, kMaxUpdateBytes, progress));
    if (response.status != 200)
        return std::unexpected(fmt::format("the update download from {} answered with status {}",
                                           release.url, response.status));
    TRY(verify_signature(response.body, release.signature, key));
    return std::move(response.body);
}

}  // namespace casement::updater
