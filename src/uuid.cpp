/*
 * Builds a random UUID with libuuid and writes each of its bytes as two lower-case hexadecimal
 * digits, high nibble first.
 */
#include "uuid.hpp"

#include <uuid/uuid.h>

namespace tolvane {

std::string random_uuid_hex() {
    static constexpr char kHex[] = "0123456789abcdef";
    uuid_t uuid;
    uuid_generate_random(uuid);
    std::string out;
    out.reserve(32);
    for (unsigned char byte : uuid) {
        // A byte 0x3c yields '3' here and 'c' on the next line.
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

}  // namespace tolvane
