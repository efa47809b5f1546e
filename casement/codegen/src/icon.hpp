// Decoding the window icon at build time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "diagnostic.hpp"

namespace codegen {

struct DecodedIcon {
    std::vector<std::uint8_t> rgba;  // 8-bit RGBA, row by row from the top left
    std::uint32_t width = 0, height = 0;
};

// Decodes a PNG into 8-bit RGBA (palette, grey and 16-bit images are converted).
Result<DecodedIcon> decode_png(const std::filesystem::path& file);

}  // namespace codegen
