// Image decoding on any bytes, as the page's from_bytes hands them over. A decoded image has a
// size within the bound and exactly four bytes a pixel; anything else is refused with a reason.
#include <cstdint>

#include "../check.hpp"
#include "backend.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace casement::detail;
    const auto image = backend::decode_image({data, size});
    if (!image) {
        const auto& message = image.error().message;
        FUZZ_CHECK(message.starts_with("image decode: "), "%s", message.c_str());
        return 0;
    }
    const std::uint64_t pixels = std::uint64_t{image->width} * image->height;
    FUZZ_CHECK(pixels > 0 && pixels <= kMaxImagePixels, "%ux%u pixels", image->width,
               image->height);
    FUZZ_CHECK(image->rgba.size() == pixels * 4, "%zu bytes for %ux%u pixels", image->rgba.size(),
               image->width, image->height);
    return 0;
}
