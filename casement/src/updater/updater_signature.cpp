// minisign public keys and signatures, checked with libsodium's Ed25519 and BLAKE2b.
//
// A key line is base64 of: algorithm "Ed" (2 bytes), key id (8), Ed25519 public key (32).
// A .minisig file has four lines: an untrusted comment, base64 of algorithm ("ED": the data's
// BLAKE2b-512 digest is signed; the legacy "Ed", refused here: the data is signed as it is),
// key id and a 64-byte signature, the trusted comment, and base64 of the global signature over
// signature || trusted comment text.
#include <sodium.h>

#include <algorithm>

#include <fmt/format.h>

#include "casement/updater.hpp"

namespace casement::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// Splits `text` into lines, dropping a carriage return before each line feed and a final
// empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// The text of a file given as base64 of the file, or as the file's text itself.
std::string file_text(std::string_view given) {
    auto text = trimmed(given);
    if (text.starts_with(kUntrusted)) return text;
    if (const auto decoded = base64_decode(text))
        return std::string(decoded->begin(), decoded->end());
    return text;
}

[[nodiscard]] std::expected<PublicKey, std::string> parse_key_line(std::string_view line) {
    const auto bytes = base64_decode(trimmed(line));
    if (!bytes || bytes->size() != 42)
        return std::unexpected("the updater public key is not a valid minisign public key");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::unexpected("the updater public key uses an unsupported signature algorithm");
    PublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

std::string key_id_hex(std::span<const std::uint8_t> id) {
    // minisign shows the id as a little-endian number.
    std::string out;
    for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
    return out;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view pubkey) {
    if (!sodium_ready()) return std::unexpected("the signature library could not be initialised");
    if (trimmed(pubkey).empty()) return std::unexpected("no updater public key is configured");
    // The bare key line decodes to the 42 key bytes themselves.
    if (const auto bytes = base64_decode(trimmed(pubkey)); bytes && bytes->size() == 42)
        return parse_key_line(pubkey);
    const auto text = file_text(pubkey);
    const auto lines = split_lines(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
        return std::unexpected("the updater public key is not a valid minisign public key");
    return parse_key_line(lines[1]);
}

std::expected<void, std::string> verify_signature(std::span<const std::uint8_t> data,
                                                  std::string_view signature,
                                                  const PublicKey& key) {
    if (!sodium_ready()) return std::unexpected("the signature library could not be initialised");
    const auto text = file_text(signature);
    const auto lines = split_lines(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return std::unexpected("the update's signature is not a valid minisign signature");

    const auto sig = base64_decode(trimmed(lines[1]));
    if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES)
        return std::unexpected("the update's signature is not a valid minisign signature");
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
        return std::unexpected(
            "the update's signature uses the legacy algorithm; only prehashed signatures are "
            "accepted");
    if ((*sig)[0] != 'E' || (*sig)[1] != 'D')
        return std::unexpected("the update's signature uses an unsupported algorithm");
    const std::span<const std::uint8_t> key_id(sig->data() + 2, 8);
    if (!std::equal(key_id.begin(), key_id.end(), key.key_id.begin()))
        return std::unexpected(
            fmt::format("the update was signed with key {}, but the configured updater key is {}",
                        key_id_hex(key_id), key_id_hex(key.key_id)));
    const std::uint8_t* sig_bytes = sig->data() + 10;

    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    if (crypto_sign_verify_detached(sig_bytes, digest.data(), digest.size(), key.key.data()) != 0)
        return std::unexpected("the update's signature does not match its content");

    // The global signature binds the trusted comment to the signature.
    const auto comment = lines[2].substr(kTrusted.size());
    const auto global = base64_decode(trimmed(lines[3]));
    if (!global || global->size() != crypto_sign_BYTES)
        return std::unexpected("the update's signature is not a valid minisign signature");
    std::vector<std::uint8_t> signed_part(sig_bytes, sig_bytes + crypto_sign_BYTES);
    signed_part.insert(signed_part.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(),
                                    key.key.data()) != 0)
        return std::unexpected("the trusted comment of the update's signature has been altered");
    return {};
}

}  // namespace casement::updater
