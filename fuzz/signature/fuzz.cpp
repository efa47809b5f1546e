// Update signatures on any bytes, against a fixed key whose secret half signed one payload.
// Input: a mode byte; for mode 0 the rest is a public key to read; otherwise two bytes (little
// endian) give the length of the data, then the data, then the signature text. Whatever the
// input, a signature verifies only over that payload: nothing else passes for signed.
#include <cstdint>
#include <string>

#include "../check.hpp"
#include "casement/updater.hpp"

namespace {

// Base64 of the key pair's public-key file; its secret half signed only kSigned, and was then
// thrown away.
constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTAyMzlDQjcxREU4MEY2RQpSV1J1RCtnZHQ1d2pV"
    "Qm5GelRRdkhIVlNTVGs4Nk9tQVR0RHc5QWZ2TVYvOUUzZzkrb1RyeGt1NAo=";
constexpr std::string_view kSigned = "tolvane update payload\n";

const casement::updater::PublicKey& key() {
    static const auto parsed = casement::updater::parse_public_key(kPublicKey);
    if (!parsed) std::abort();
    return *parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] == 0) {
        const auto parsed = casement::updater::parse_public_key(as_text(data + 1, size - 1));
        if (!parsed) FUZZ_CHECK(!parsed.error().empty(), "a refusal without a message");
        return 0;
    }
    if (size < 3) return 0;
    const std::size_t length = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
    const std::span<const std::uint8_t> signed_data(data + 3, length);
    const auto signature = as_text(data + 3 + length, size - 3 - length);
    const auto verified = casement::updater::verify_signature(signed_data, signature, key());
    if (!verified) {
        FUZZ_CHECK(!verified.error().empty(), "a refusal without a message");
        return 0;
    }
    FUZZ_CHECK(as_text(signed_data.data(), signed_data.size()) == kSigned,
               "a signature verified over other data");
    return 0;
}
