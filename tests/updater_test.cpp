// The updater's parts: settings, endpoint templates, manifests, minisign signatures (with keys
// and signatures made by the minisign tool), transfers from a loopback HTTP server, and the
// replacement of an executable.
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "casement/updater.hpp"
#include "sys/executable.hpp"

namespace fs = std::filesystem;
using namespace casement;
using namespace casement::updater;

namespace {

// The exact message given when an endpoint is not https and the insecure flag is off. Settings
// cases compare it whole, while transfer tests only look for it inside longer errors.
constexpr std::string_view kInsecure =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Owns a fresh folder under the system temporary directory for one test and removes it, with
// everything in it, when the object goes out of scope.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "updater-test-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so pattern must be a writable buffer. On failure
        // path_ stays empty, which MinisignFixture checks before using the folder.
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // The empty check keeps remove_all away from an empty path when mkdtemp failed. Errors are
        // swallowed because a destructor must not throw.
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Reads the whole file as raw bytes through its stream buffer. A missing or unreadable file gives
// an empty string rather than an error.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Truncates the file and writes the bytes verbatim; binary mode keeps every byte, newlines
// included, unchanged.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Copies each char of text into a byte vector, the form taken by verify_signature,
// download_verified, install_update and replace_executable.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// glib allocates the encoded text, so it is copied into a std::string and released with g_free.
// Base64 of a minisign file is the form in which settings and manifests carry keys and signatures.
std::string base64(std::string_view text) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
    std::string out(encoded);
    g_free(encoded);
    return out;
}

// The shell's command -v exits with 0 only when the name resolves. Tests use this to skip
// themselves when a tool is absent.
bool have_program(const char* name) {
    return std::system(fmt::format("command -v {} >/dev/null 2>&1", name).c_str()) == 0;
}

// Runs `command` in `dir` with no input; true when it exits with status 0.
bool run_in(const fs::path& dir, const std::string& command) {
    // The command runs in a subshell after cd, so relative file names resolve inside dir. Standard
    // input is /dev/null, so a tool that would prompt cannot wait forever, and all output is
    // discarded.
    const auto line =
        fmt::format("cd '{}' && ( {} ) </dev/null >/dev/null 2>&1", dir.string(), command);
    return std::system(line.c_str()) == 0;
}

// Records a test failure when text is not a semantic version and then returns a default SemVer, so
// the calling test can go on.
SemVer version(std::string_view text) {
    auto parsed = SemVer::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(SemVer{});
}

// ---- settings ----

TEST(UpdaterSettings, EndpointsAndTransportRules) {
    // One settings text with the full error expected from parse_settings, or nullopt when it must
    // be accepted.
    struct Case {
        const char* settings;
        std::optional<std::string> error;  // nullopt: accepted
    };
    // The cases show the order of checks. A JSON null is accepted. Any http endpoint in the list
    // fails, whatever the case of its scheme. ftp without the flag fails with the insecure message
    // first. With the flag, http is let through, but ftp then fails on its scheme. Type errors are
    // reported per field.
    const std::vector<Case> cases = {
        {"null", std::nullopt},
        {R"({"endpoints":["https://updates.example.com/{{target}}/{{arch}}/{{current_version}}/latest.json"],"pubkey":"x"})",
         std::nullopt},
        {R"({"endpoints":["http://updates.example.com/latest.json"]})", std::string(kInsecure)},
        {R"({"endpoints":["https://a.example/x","http://b.example/x"]})", std::string(kInsecure)},
        {R"({"endpoints":["HTTP://updates.example.com/latest.json"]})", std::string(kInsecure)},
        {R"({"endpoints":["http://127.0.0.1:8000/latest.json"],"dangerousInsecureTransportProtocol":true})",
         std::nullopt},
        {R"({"endpoints":["ftp://updates.example.com/latest.json"]})", std::string(kInsecure)},
        {R"({"endpoints":["ftp://updates.example.com/x"],"dangerousInsecureTransportProtocol":true})",
         "unsupported updater URL scheme `ftp`: ftp://updates.example.com/x"},
        {R"({"endpoints":["not a url"]})", "invalid updater endpoint URL: not a url"},
        {R"({"endpoints":["https:///no-host"]})", "invalid updater endpoint URL: https:///no-host"},
        {R"({"endpoints":"https://updates.example.com"})",
         "updater endpoints must be a list of URLs"},
        {R"({"endpoints":[42]})", "updater endpoints must be a list of URLs"},
        {R"({"endpoints":[],"dangerousInsecureTransportProtocol":"yes"})",
         "updater `dangerousInsecureTransportProtocol` must be a boolean"},
        {R"({"pubkey":7})", "updater pubkey must be a string"},
        {R"([1])", "updater settings must be an object"},
    };
    for (const auto& c : cases) {
        const auto result = parse_settings(nlohmann::json::parse(c.settings));
        if (!c.error) {
            EXPECT_TRUE(result) << c.settings << ": " << (result ? "" : result.error());
        } else {
            // ASSERT_FALSE ends the test before result.error() would be read from a successful
            // result.
            ASSERT_FALSE(result) << c.settings;
            EXPECT_EQ(result.error(), *c.error) << c.settings;
        }
    }
}

// Each field comes through as given, and dangerous_accept_invalid_hostnames stays false when it is
// absent. The unknown windows block does not cause an error.
TEST(UpdaterSettings, KeepsValuesAndFlags) {
    const auto settings = parse_settings(nlohmann::json::parse(
        R"({"endpoints":["http://127.0.0.1/a"],"pubkey":"KEY","dangerousInsecureTransportProtocol":true,
            "dangerousAcceptInvalidCerts":true,"windows":{"installMode":"passive"}})"));
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->endpoints, std::vector<std::string>{"http://127.0.0.1/a"});
    EXPECT_EQ(settings->pubkey, "KEY");
    EXPECT_TRUE(settings->dangerous_insecure_transport_protocol);
    EXPECT_TRUE(settings->dangerous_accept_invalid_certs);
    EXPECT_FALSE(settings->dangerous_accept_invalid_hostnames);
}

// Every occurrence of each known placeholder is replaced: {{arch}} twice gives aarch64 twice. An
// unknown placeholder, or one left unclosed, stays exactly as written.
TEST(UpdaterEndpoint, FillsEveryPlaceholder) {
    EXPECT_EQ(fill_endpoint("https://u.example/{{target}}/{{arch}}/{{current_version}}/latest.json",
                            "linux", "x86_64", "0.1.0-beta"),
              "https://u.example/linux/x86_64/0.1.0-beta/latest.json");
    EXPECT_EQ(fill_endpoint("https://u.example/{{arch}}-{{arch}}?v={{current_version}}", "linux",
                            "aarch64", "1.2.3"),
              "https://u.example/aarch64-aarch64?v=1.2.3");
    EXPECT_EQ(fill_endpoint("https://u.example/{{unknown}}/{{target", "linux", "x", "1"),
              "https://u.example/{{unknown}}/{{target");
    // build_arch names this build's machine; the install error prefix in
    // InstallsOnlyAProgramForThisMachine is built from the same text.
    EXPECT_FALSE(build_arch().empty());
}

// Header names must be non-empty and without spaces, and values must be strings without CR or LF,
// so no second header can be smuggled into a request. The whole value must be an object. An empty
// value is allowed.
TEST(UpdaterHeaders, AcceptsTokensAndRefusesInjection) {
    const auto ok =
        parse_headers(nlohmann::json::parse(R"({"Authorization":"Bearer t","X-A":""})"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->size(), 2u);
    for (const char* bad : {R"({"X":"a\r\nHost: evil"})", R"({"Bad Name":"v"})", R"({"":"v"})",
                            R"({"X":1})", R"(["X"])"}) {
        EXPECT_FALSE(parse_headers(nlohmann::json::parse(bad))) << bad;
    }
}

// parse_target gives an expected optional. An absent key is accepted as nullopt. A present target
// is refused when it is a parent-folder path, holds a slash or a question mark, is empty, or is
// not a string.
TEST(UpdaterCallArgs, TargetIsAPlainName) {
    EXPECT_EQ(parse_target(nlohmann::json::object()).value(), std::nullopt);
    EXPECT_EQ(parse_target(nlohmann::json{{"target", "linux-armv7_custom"}}).value(),
              "linux-armv7_custom");
    for (const auto& bad : {nlohmann::json("../evil"), nlohmann::json("a/b"), nlohmann::json("x?y"),
                            nlohmann::json(""), nlohmann::json(3)}) {
        EXPECT_FALSE(parse_target(nlohmann::json{{"target", bad}})) << bad.dump();
    }
}

// apply_transfer_args writes into an existing TransferOptions. The timeout is in milliseconds and
// must be a non-negative number, not a string. Header values are held to the same rules as in
// parse_headers.
TEST(UpdaterCallArgs, HeadersAndTimeout) {
    TransferOptions transfer;
    ASSERT_TRUE(apply_transfer_args(
        nlohmann::json::parse(R"({"headers":{"X-A":"1"},"timeout":2500})"), transfer));
    EXPECT_EQ(transfer.headers.size(), 1u);
    EXPECT_EQ(transfer.timeout_ms, 2500u);
    for (const char* bad :
         {R"({"timeout":-1})", R"({"timeout":"5"})", R"({"headers":{"X":"a\nb"}})"}) {
        // A fresh TransferOptions for each bad case keeps one case's partial writes from reaching
        // the next.
        TransferOptions other;
        EXPECT_FALSE(apply_transfer_args(nlohmann::json::parse(bad), other)) << bad;
    }
}

// ---- manifest ----

TEST(UpdaterManifest, ReadsBothForms) {
    // Platforms form: the entry is chosen by the key passed as the second argument, here
    // linux-aarch64. So url and signature come from the second entry, while version, notes and
    // pub_date are read at top level. raw keeps the whole parsed manifest.
    const auto platforms = parse_manifest(
        R"({"version":"0.2.0","notes":"Fixes","pub_date":"2024-05-01T10:00:00Z",
            "platforms":{"linux-x86_64":{"url":"https://u.example/app","signature":"SIG"},
                         "linux-aarch64":{"url":"https://u.example/app-arm","signature":"SIG2"}}})",
        "linux-aarch64");
    ASSERT_TRUE(platforms) << platforms.error();
    EXPECT_EQ(platforms->version_text, "0.2.0");
    EXPECT_EQ(platforms->url, "https://u.example/app-arm");
    EXPECT_EQ(platforms->signature, "SIG2");
    EXPECT_EQ(platforms->notes, "Fixes");
    EXPECT_EQ(platforms->pub_date, "2024-05-01T10:00:00Z");
    EXPECT_EQ(platforms->raw["platforms"].size(), 2u);

    // Flat form: url and signature sit at top level, and the absent notes and pub_date stay empty.
    // The compare check shows that 1.0.0-rc.1 ranks below 1.0.0, as a pre-release does.
    const auto flat = parse_manifest(
        R"({"version":"1.0.0-rc.1","url":"https://u.example/app","signature":"SIG"})",
        "linux-x86_64");
    ASSERT_TRUE(flat) << flat.error();
    EXPECT_EQ(flat->url, "https://u.example/app");
    EXPECT_FALSE(flat->notes);
    EXPECT_FALSE(flat->pub_date);
    EXPECT_LT(compare(flat->version, version("1.0.0")), 0);
}

TEST(UpdaterManifest, RefusesInvalidManifests) {
    struct Case {
        const char* body;
        const char* error_part;
    };
    // Only part of each error is given and found with find. "0.2" lacks a patch number, so it is
    // not a semantic version. A list under platforms is refused even though flat url and signature
    // are present.
    const std::vector<Case> cases = {
        {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
         "no entry for platform `linux-x86_64`"},
        {R"({"version":"0.2","url":"https://u.example/a","signature":"s"})",
         "version `0.2` is not a semantic version"},
        {R"({"url":"https://u.example/a","signature":"s"})", "no `version`"},
        {R"({"version":"0.2.0","url":"https://u.example/a"})", "no `signature`"},
        {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})", "no `url`"},
        {R"({"version":"0.2.0","platforms":[],"url":"u","signature":"s"})",
         "`platforms` must be an object"},
        {R"({"version":"0.2.0","notes":5,"url":"u","signature":"s"})", "`notes` must be a string"},
        {R"({"version":"0.2.0",)", "not valid JSON"},
        {R"(["0.2.0"])", "must be a JSON object"},
    };
    for (const auto& c : cases) {
        const auto result = parse_manifest(c.body, "linux-x86_64");
        ASSERT_FALSE(result) << c.body;
        EXPECT_NE(result.error().find(c.error_part), std::string::npos)
            << c.body << " -> " << result.error();
    }
}

// ---- signatures ----

// A minisign key pair and signed files in a temporary folder.
class MinisignFixture : public ::testing::Test {
  protected:
    // The order matters, since each step uses files made before it. Skip when minisign is missing,
    // then make two key pairs without passwords. Sign app prehashed with the trusted comment
    // "build 42", sign legacy with -l, and sign a copy of app as other with the second key. Only
    // the first public key becomes key_.
    void SetUp() override {
        if (!have_program("minisign")) GTEST_SKIP() << "minisign is not installed";
        ASSERT_FALSE(dir_.path().empty());
        ASSERT_TRUE(run_in(dir_.path(), "minisign -G -W -p pub -s sec"));
        ASSERT_TRUE(run_in(dir_.path(), "minisign -G -W -p pub2 -s sec2"));
        write_text(dir_.path() / "app", "#!/bin/sh\necho new version\n");
        write_text(dir_.path() / "legacy", "legacy signed content\n");
        ASSERT_TRUE(run_in(dir_.path(), "minisign -S -s sec -m app -t 'build 42'"));
        ASSERT_TRUE(run_in(dir_.path(), "minisign -S -l -s sec -m legacy"));
        ASSERT_TRUE(run_in(dir_.path(), "cp app other && minisign -S -s sec2 -m other"));
        auto key = parse_public_key(pubkey());
        ASSERT_TRUE(key) << key.error();
        key_ = *key;
    }
    // Gives the named public-key file in base64, the form a settings pubkey takes.
    std::string pubkey(const char* name = "pub") const {
        return base64(read_text(dir_.path() / name));
    }
    std::string file(const char* name) const { return read_text(dir_.path() / name); }
    // Gives the base64 of name.minisig, the file that minisign -S writes beside the signed file.
    std::string signature(const char* name) const {
        return base64(read_text(dir_.path() / (std::string(name) + ".minisig")));
    }

    TempDir dir_;
    PublicKey key_;
};

TEST_F(MinisignFixture, AcceptsPrehashedSignaturesOnly) {
    // A base64 prehashed signature by the configured key over the exact content passes.
    EXPECT_TRUE(verify_signature(bytes_of(file("app")), signature("app"), key_));
    // A legacy signature (the data signed as it is, not its digest) is refused, though valid.
    const auto legacy = verify_signature(bytes_of(file("legacy")), signature("legacy"), key_);
    ASSERT_FALSE(legacy);
    EXPECT_EQ(legacy.error(),
              "the update's signature uses the legacy algorithm; only prehashed signatures are "
              "accepted");
    // The .minisig text itself is accepted as well as its base64.
    EXPECT_TRUE(verify_signature(bytes_of(file("app")), file("app.minisig"), key_));
    // The bare key line of the public-key file names the same key.
    const auto lines = file("pub");
    // The first line of the public-key file is its untrusted comment. Everything after that
    // newline is the key line, which must parse on its own to the same key bytes and key id.
    const auto key_line = lines.substr(lines.find('\n') + 1);
    const auto bare = parse_public_key(key_line);
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->key, key_.key);
    EXPECT_EQ(bare->key_id, key_.key_id);
}

TEST_F(MinisignFixture, RefusesTamperedOrForeignSignatures) {
    auto tampered = file("app");
    // Flips the lowest bit of the byte before the final newline. The length stays the same, so
    // only the signature check over the content can fail.
    tampered[tampered.size() - 2] ^= 1;
    auto result = verify_signature(bytes_of(tampered), signature("app"), key_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the update's signature does not match its content");

    auto legacy = file("legacy") + "x";
    // One byte appended to a legacy-signed file must still be refused.
    EXPECT_FALSE(verify_signature(bytes_of(legacy), signature("legacy"), key_));

    // Same signature, trusted comment changed: the global signature catches it.
    auto minisig = file("app.minisig");
    // The search ends the test if the trusted comment is not where minisign wrote it.
    const auto at = minisig.find("build 42");
    ASSERT_NE(at, std::string::npos);
    // "build 42" and "build 43" both have 8 characters, so the file keeps its layout. Only the
    // global signature, which covers the trusted comment, can detect the change.
    minisig.replace(at, 8, "build 43");
    result = verify_signature(bytes_of(file("app")), base64(minisig), key_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the trusted comment of the update's signature has been altered");

    // Signed with another key: its key id is not the configured one.
    result = verify_signature(bytes_of(file("other")), signature("other"), key_);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("signed with key"), std::string::npos) << result.error();

    // Another key's id over this key's signature still fails on the signature itself.
    auto other_key = parse_public_key(pubkey("pub2"));
    ASSERT_TRUE(other_key);
    // Copying the configured key id into the other key passes the key-id check, so the refusal
    // must come from checking the signature against the other key's bytes.
    other_key->key_id = key_.key_id;
    EXPECT_FALSE(verify_signature(bytes_of(file("app")), signature("app"), *other_key));

    // Empty text, base64 of something that is not a minisign file, and a file in the right layout
    // whose lines are far too short must all be refused.
    for (const std::string& bad :
         {std::string(), std::string("bm90IGEgc2lnbmF0dXJl"),
          base64("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n")}) {
        EXPECT_FALSE(verify_signature(bytes_of(file("app")), bad, key_)) << bad;
    }
}

// parse_public_key must refuse empty input, text that is not base64, a comment with no key line,
// and key lines that are too short or malformed.
TEST(UpdaterPublicKey, RefusesMalformedKeys) {
    for (const std::string& bad :
         {std::string(), std::string("not base64!"), base64("untrusted comment: k\n"),
          base64("untrusted comment: k\nAAAA\n"), base64("comment\nRWQAAAAAAAAAAA==\n")}) {
        EXPECT_FALSE(parse_public_key(bad)) << bad;
    }
}

// ---- transfers over a loopback server ----

// A small server on 127.0.0.1 that serves the files of root/www over HTTPS, with a certificate
// for 127.0.0.1 made for the test (root/cert.pem), and over plain HTTP. It answers 204 for
// paths under /none/ and 404 for files that do not exist.
class LoopbackServer {
  public:
    explicit LoopbackServer(const fs::path& root) : cert_(root / "cert.pem") {
        const auto key = root / "key.pem";
        if (!run_in(root, fmt::format("openssl req -x509 -newkey ec -pkeyopt "
                                      "ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                                      "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                                      "-keyout '{}' -out '{}'",
                                      key.string(), cert_.string())))
            return;
        const auto script = root / "serve.py";
        // Both servers bind port 0 so the system picks free ports, and only the tls server's
        // socket is wrapped. plain serves in a daemon thread and tls in the main thread. The ports
        // are printed on one line after both are bound. Logging and error printing are silenced.
        write_text(script, R"(import http.server, os, ssl, sys, threading
root, cert, key = sys.argv[1:4]
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        if self.path.startswith('/none/'):
            self.send_response(204); self.end_headers(); return
        p = os.path.join(root, self.path.lstrip('/').split('?')[0])
        if os.path.isfile(p):
            data = open(p, 'rb').read()
            self.send_response(200)
            self.send_header('Content-Length', str(len(data)))
            self.end_headers(); self.wfile.write(data)
        else:
            self.send_response(404); self.end_headers()
class S(http.server.HTTPServer):
    def handle_error(self, *a): pass
plain = S(('127.0.0.1', 0), H)
tls = S(('127.0.0.1', 0), H)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
tls.socket = context.wrap_socket(tls.socket, server_side=True)
threading.Thread(target=plain.serve_forever, daemon=True).start()
print(plain.server_address[1], tls.server_address[1], flush=True)
tls.serve_forever()
)");
        int out[2];
        // The pipe carries the child's standard output back to the parent.
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        // In the child, dup2 puts the write end on fd 1, and both original ends are closed.
        // _exit(127) runs only when execlp fails; it skips the test process's exit handlers.
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execlp("python3", "python3", script.c_str(), (root / "www").c_str(), cert_.c_str(),
                     key.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // By this point the parent has closed its write end, so read sees end of file if the child
        // dies before printing.
        std::string line;
        pollfd pfd{out[0], POLLIN, 0};
        char c = 0;
        // Reads one byte at a time up to the newline, each wait capped at 30 seconds by poll. A
        // failed fork, a timeout, end of file or a read error ends the loop with a partial or
        // empty line, leaving the ports at 0.
        while (pid_ > 0 && ::poll(&pfd, 1, 30000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        std::istringstream ports(line);
        // The line is "<http> <https>"; for example, "41233 41234" sets http_port_ to 41233 and
        // https_port_ to 41234.
        ports >> http_port_ >> https_port_;
    }
    ~LoopbackServer() {
        // The child is terminated and reaped whenever fork succeeded, even if its ports were never
        // read.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return http_port_ > 0 && https_port_ > 0; }
    // The certificate that a client must trust to reach the HTTPS side.
    const fs::path& certificate() const { return cert_; }
    // The path is inserted as given, so it may carry placeholders for the updater to fill in.
    std::string url(std::string_view path) const {
        return fmt::format("https://127.0.0.1:{}/{}", https_port_, path);
    }
    std::string http_url(std::string_view path) const {
        return fmt::format("http://127.0.0.1:{}/{}", http_port_, path);
    }

  private:
    fs::path cert_;
    pid_t pid_ = -1;
    int http_port_ = 0;
    int https_port_ = 0;
};

// Builds on the minisign files. www/app is signed by the first key, and www/other holds the legacy
// file's content, which app's signature does not cover. Two manifests under
// linux/x86_64/<version>/latest.json both offer 0.2.0 at app. They need signature("app"), so the
// base SetUp runs first.
class UpdaterTransfer : public MinisignFixture {
  protected:
    void SetUp() override {
        MinisignFixture::SetUp();
        if (IsSkipped()) return;
        if (!have_program("python3")) GTEST_SKIP() << "python3 is not installed";
        // These folders are what the endpoint template gives once filled for running versions
        // 0.1.0 and 0.3.0.
        fs::create_directories(dir_.path() / "www/linux/x86_64/0.1.0");
        fs::create_directories(dir_.path() / "www/linux/x86_64/0.3.0");
        fs::copy_file(dir_.path() / "app", dir_.path() / "www/app");
        fs::copy_file(dir_.path() / "legacy", dir_.path() / "www/other");
        server_ = std::make_unique<LoopbackServer>(dir_.path());
        ASSERT_TRUE(server_->running()) << "the loopback server did not start";
        manifest("www/linux/x86_64/0.1.0/latest.json", "0.2.0", server_->url("app"),
                 signature("app"));
        manifest("www/linux/x86_64/0.3.0/latest.json", "0.2.0", server_->url("app"),
                 signature("app"));
        // Trusting the test certificate through ca_file lets the HTTPS side be reached; each
        // request copies these options.
        transfer_.ca_file = server_->certificate();
        transfer_.timeout_ms = 60000;
    }
    // Writes a platforms-form manifest with one linux-x86_64 entry; notes is always "n".
    void manifest(const std::string& path, const std::string& ver, const std::string& url,
                  const std::string& sig) {
        const nlohmann::json body = {
            {"version", ver},
            {"notes", "n"},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", sig}}}}}};
        write_text(dir_.path() / path, body.dump());
    }
    // A request for linux/x86_64 running current, with the fixture's transfer options copied in. A
    // test can therefore change r.transfer without affecting later requests.
    CheckRequest request(std::vector<std::string> endpoints, const char* current) const {
        CheckRequest r;
        r.endpoints = std::move(endpoints);
        r.target = "linux";
        r.arch = "x86_64";
        r.platform = "linux-x86_64";
        r.current = version(current);
        r.transfer = transfer_;
        return r;
    }

    std::unique_ptr<LoopbackServer> server_;
    TransferOptions transfer_;
};

TEST_F(UpdaterTransfer, ChecksEndpointsInTurn) {
    const auto tmpl = server_->url("{{target}}/{{arch}}/{{current_version}}/latest.json");
    // The first endpoint answers 404; the second has a newer release.
    auto found = check_endpoints(request({server_->url("missing.json"), tmpl}, "0.1.0"));
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version_text, "0.2.0");
    EXPECT_EQ((*found)->url, server_->url("app"));

    // 204 means no update, as does a release that is not newer.
    found = check_endpoints(request({server_->url("none/x"), tmpl}, "0.1.0"));
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found);
    // Running 0.3.0, the template picks the 0.3.0 folder, whose manifest offers only the older
    // 0.2.0.
    found = check_endpoints(request({tmpl}, "0.3.0"));
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found);

    // Nothing useful anywhere: the last failure is named.
    found = check_endpoints(request({server_->url("missing.json")}, "0.1.0"));
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("status 404"), std::string::npos) << found.error();

    // Without the insecure flag, plain http is refused before any request; with it, it is used.
    const auto plain = server_->http_url("{{target}}/{{arch}}/{{current_version}}/latest.json");
    found = check_endpoints(request({plain}, "0.1.0"));
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find(kInsecure), std::string::npos) << found.error();
    auto insecure = request({plain}, "0.1.0");
    // insecure_transport in the transfer options has the role of the settings' insecure flag.
    insecure.transfer.insecure_transport = true;
    found = check_endpoints(insecure);
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(*found);

    // The server's certificate is trusted only where the test says so.
    auto untrusted = request({tmpl}, "0.1.0");
    // Without ca_file the self-signed certificate is not trusted, and the error names the
    // certificate.
    untrusted.transfer.ca_file.reset();
    found = check_endpoints(untrusted);
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("certificate"), std::string::npos) << found.error();
}

TEST_F(UpdaterTransfer, DownloadsOnlyVerifiedUpdates) {
    Release release;
    release.url = server_->url("app");
    release.signature = signature("app");
    std::uint64_t seen = 0;
    std::optional<std::uint64_t> total;
    // The callback gets each chunk's size and the total length when known. The server sends
    // Content-Length, so total is expected to equal the body size and the chunk sizes to add up to
    // it.
    auto bytes = download_verified(release, key_, transfer_,
                                   [&](std::size_t chunk, std::optional<std::uint64_t> length) {
                                       seen += chunk;
                                       total = length;
                                   });
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, bytes_of(file("app")));
    EXPECT_EQ(seen, bytes->size());
    EXPECT_EQ(total, bytes->size());

    // A file that the signature does not cover is refused.
    release.url = server_->url("other");
    // The progress callback may be left out.
    bytes = download_verified(release, key_, transfer_);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "the update's signature does not match its content");

    release.url = server_->url("gone");
    bytes = download_verified(release, key_, transfer_);
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().find("status 404"), std::string::npos) << bytes.error();

    // transfer_ does not set insecure_transport, so an http URL is refused here as in the check.
    release.url = server_->http_url("app");
    bytes = download_verified(release, key_, transfer_);
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().find(kInsecure), std::string::npos) << bytes.error();
}

// ---- the whole update: check, download and install over HTTPS ----

// Releases published on the loopback server, each signed with the test key, and a program
// folder that an update is installed into.
class UpdaterFlow : public UpdaterTransfer {
  protected:
    void SetUp() override {
        UpdaterTransfer::SetUp();
        // Returning on a base failure keeps the rest of SetUp from using a server that never
        // started.
        if (IsSkipped() || HasFatalFailure()) return;
        good_ = bytes_of(read_text("/bin/echo"));
        // good_ is a real program of this machine. At least 64 bytes, a full 64-bit ELF header,
        // are needed so that every patched header field lies inside it.
        ASSERT_GE(good_.size(), 64u);
        fs::create_directories(dir_.path() / "installed");
        target_ = dir_.path() / "installed/app";
    }

    // Publishes `bytes` as www/<name>, signed (prehashed, or legacy), with the manifest
    // www/<name>.json for `ver`; gives the manifest's URL.
    std::string publish(const std::string& name, const std::vector<std::uint8_t>& bytes,
                        const std::string& ver = "0.2.0", bool legacy = false) {
        // Signing runs inside www with the secret key one folder up; legacy adds -l. The manifest
        // offers ver at the file's URL with the fresh signature.
        const auto www = dir_.path() / "www";
        write_text(www / name, std::string(bytes.begin(), bytes.end()));
        EXPECT_TRUE(
            run_in(www, fmt::format("minisign -S {} -s ../sec -m '{}'", legacy ? "-l" : "", name)))
            << name;
        manifest("www/" + name + ".json", ver, server_->url(name),
                 base64(read_text(www / (name + ".minisig"))));
        return server_->url(name + ".json");
    }

    // What the updater does with the release behind `manifest_url` while `current` runs.
    std::expected<void, std::string> update_from(const std::string& manifest_url,
                                                 const char* current = "0.1.0") {
        // Takes the updater's order: check, then download and verify, then install. Each failure
        // becomes a string error, and "no update" marks a check that found no newer release.
        auto found = check_endpoints(request({manifest_url}, current));
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::unexpected(std::string("no update"));
        auto bytes = download_verified(**found, key_, transfer_);
        if (!bytes) return std::unexpected(bytes.error());
        return install_update(**found, *bytes, version(current), target_);
    }

    void reset_target() {
        // Every case starts from this non-executable text with mode 0755, so one install cannot
        // influence the next.
        write_text(target_, "old program");
        ::chmod(target_.c_str(), 0755);
    }
    // The program folder holds the old program only: nothing was written or left beside it.
    void expect_untouched(const std::string& what) {
        // Counting the folder's entries also catches a temporary file left beside the target.
        EXPECT_EQ(read_text(target_), "old program") << what;
        EXPECT_EQ(
            std::distance(fs::directory_iterator(target_.parent_path()), fs::directory_iterator{}),
            1)
            << what;
    }

    std::vector<std::uint8_t> good_;  // a program of this machine
    fs::path target_;
};

// Returns a copy of bytes with values written from offset at; at plus the number of values must
// stay within the vector.
std::vector<std::uint8_t> patched(std::vector<std::uint8_t> bytes, std::size_t at,
                                  std::initializer_list<std::uint8_t> values) {
    std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

TEST_F(UpdaterFlow, InstallsOnlyAProgramForThisMachine) {
    const auto www = dir_.path() / "www";
    write_text(www / "program", std::string(good_.begin(), good_.end()));
    // Each compressor reads program and writes its own output file. zip, xz, bzip2, zstd and gzip
    // must all be installed, or this assertion fails.
    ASSERT_TRUE(run_in(www,
                       "zip -q program.zip program && xz -kc program >program.xz && "
                       "bzip2 -kc program >program.bz2 && zstd -qc program >program.zst && "
                       "gzip -c program >program.gz"));
    // Another machine's code: aarch64 on x86-64, x86-64 elsewhere (e_machine, little-endian).
    const std::uint16_t native = static_cast<std::uint16_t>(good_[18] | good_[19] << 8);
    const std::uint16_t foreign = native == 62 ? 183 : 62;

    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> refused;  // part of the error; nullopt: installed
    };
    // Patches use offsets from the 64-bit little-endian ELF header. 4 is the class (1 means
    // 32-bit), 5 the byte order (2 means big-endian), 16 the type (1 means relocatable object) and
    // 24 to 31 the entry point, here zeroed. truncated keeps 40 bytes, less than a header.
    const std::vector<Case> cases = {
        {"zip", bytes_of(read_text(www / "program.zip")), "a zip archive"},
        {"xz", bytes_of(read_text(www / "program.xz")), "an xz archive"},
        {"bzip2", bytes_of(read_text(www / "program.bz2")), "a bzip2 archive"},
        {"zstd", bytes_of(read_text(www / "program.zst")), "a zstd archive"},
        {"gzip", bytes_of(read_text(www / "program.gz")), "a gzip archive"},
        {"script", bytes_of("#!/bin/sh\necho new version\n"), "a script"},
        {"text", bytes_of("just some text\n"), "an unknown format"},
        {"foreign", patched(good_, 18, {std::uint8_t(foreign), std::uint8_t(foreign >> 8)}),
         fmt::format("an ELF file for machine {}", foreign)},
        {"elf32", patched(good_, 4, {1}), "a 32-bit ELF file"},
        {"big-endian", patched(good_, 5, {2}), "an ELF file of the other byte order"},
        {"object", patched(good_, 16, {1, 0}), "an ELF file that is not a program"},
        {"library", patched(good_, 24, {0, 0, 0, 0, 0, 0, 0, 0}), "without an entry point"},
        {"truncated", std::vector<std::uint8_t>(good_.begin(), good_.begin() + 40),
         "a truncated ELF file"},
        {"good", good_, std::nullopt},
    };
    for (const auto& c : cases) {
        reset_target();
        // Every case is published with a valid prehashed signature, so each refusal must come from
        // install's check of the content itself.
        const auto result = update_from(publish(c.name, c.bytes));
        if (!c.refused) {
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_EQ(bytes_of(read_text(target_)), c.bytes) << c.name;
            struct stat st {};
            ASSERT_EQ(::stat(target_.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0755u);
            continue;
        }
        ASSERT_FALSE(result) << c.name;
        // rfind with position 0 is 0 only when the error begins with the prefix, which names this
        // machine via build_arch.
        EXPECT_EQ(result.error().rfind("the update is not an executable for this machine (" +
                                           std::string(build_arch()) + "): ",
                                       0),
                  0u)
            << c.name << ": " << result.error();
        EXPECT_NE(result.error().find(*c.refused), std::string::npos)
            << c.name << ": " << result.error();
        expect_untouched(c.name);
    }
}

TEST_F(UpdaterFlow, RefusesALegacySignature) {
    reset_target();
    // A valid legacy signature over a good program is refused at download, so install is never
    // reached.
    const auto result = update_from(publish("legacy-signed", good_, "0.2.0", true));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "the update's signature uses the legacy algorithm; only prehashed signatures are "
              "accepted");
    expect_untouched("legacy");
}

TEST_F(UpdaterFlow, NeverInstallsASameOrOlderVersion) {
    // Signed, valid releases that are not newer than the running 0.1.0.
    for (const char* ver : {"0.1.0", "0.1.0+build.7", "0.1.0-rc.1", "0.0.9", "0.1.0-beta"}) {
        reset_target();
        // The check finds no update...
        auto found =
            check_endpoints(request({publish(fmt::format("v{}", ver), good_, ver)}, "0.1.0"));
        ASSERT_TRUE(found) << ver << ": " << found.error();
        EXPECT_FALSE(*found) << ver;
        // ...and the install refuses such a release all the same.
        Release release;
        // A hand-made release with only a version set is enough for install_update to refuse, even
        // with good bytes.
        release.version = version(ver);
        release.version_text = ver;
        const auto installed = install_update(release, good_, version("0.1.0"), target_);
        ASSERT_FALSE(installed) << ver;
        EXPECT_EQ(
            installed.error(),
            fmt::format("the update's version {} is not newer than the running version 0.1.0", ver))
            << ver;
        expect_untouched(ver);
    }
    // The running pre-release is older than its release.
    reset_target();
    // A pre-release of 0.1.0 ranks below 0.1.0, so 0.1.0 is newer and is installed.
    EXPECT_TRUE(update_from(publish("release", good_, "0.1.0"), "0.1.0-beta"));
    EXPECT_EQ(bytes_of(read_text(target_)), good_);
}

// ---- install ----

TEST(UpdaterInstall, ReplacesTheExecutableAtomically) {
    TempDir dir;
    const auto target = dir.path() / "tolvane";
    write_text(target, "old");
    ::chmod(target.c_str(), 0644);

    const auto program = read_text("/bin/echo");
    // The old file was 0644; after replacement the target has mode 0755. Only the target stays in
    // the folder, so nothing temporary is left behind.
    ASSERT_TRUE(replace_executable(bytes_of(program), target));
    EXPECT_EQ(read_text(target), program);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);

    // A compressed archive or nothing at all is refused and the executable stays as it was.
    const std::string gzip("\x1f\x8b\x08\x00rest", 8);
    EXPECT_FALSE(replace_executable(bytes_of(gzip), target));
    EXPECT_FALSE(replace_executable({}, target));
    EXPECT_EQ(read_text(target), program);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);

    // When the target's folder does not exist, the temporary file made beside it cannot be
    // created, and the error says so.
    const auto missing = replace_executable(bytes_of(program), dir.path() / "no/such/dir/app");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("cannot create a temporary file"), std::string::npos);

    // current_executable must resolve to a file that exists, here the running test program.
    const auto self = sys::current_executable();
    ASSERT_TRUE(self) << self.error().text();
    EXPECT_TRUE(fs::exists(*self));
}

// Runs `command` through the shell: its standard output and exit status (-1 for a signal).
std::pair<std::string, int> run_capture(const std::string& command) {
    // popen runs the command through the shell. All of its standard output is read in 4096-byte
    // pieces until end of file, then pclose waits for the child and gives its wait status.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {"", -1};
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    // Without a normal exit, as when a signal ended the child, the status is reported as -1.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(UpdaterRestart, RunsTheFileThatWasInstalled) {
    TempDir dir;
    const auto app = dir.path() / "app";
    const auto update = dir.path() / "update";
    // UPDATER_RESTART_PROBE gives the path of the probe program. Working on a copy leaves that
    // program itself unchanged.
    fs::copy_file(UPDATER_RESTART_PROBE, app);
    fs::copy_file("/bin/echo", update);
    // The probe installs `update` over itself and restarts; `update` is echo, so the restarted
    // program prints the arguments it was given.
    const auto [out, status] =
        run_capture(fmt::format("'{}' install '{}' 2>&1", app.string(), update.string()));
    // echo prints the arguments it was given, so this line shows that the restart ran the new file
    // with the probe's own arguments. If the old probe ran again, it would print its message and
    // exit with 3.
    EXPECT_EQ(out, "install " + update.string() + "\n");
    EXPECT_EQ(status, 0);
    // After the run, app holds exactly the bytes of update.
    EXPECT_EQ(read_text(app), read_text(update));
}

}  // namespace
