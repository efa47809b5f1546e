/*
 * Decodes a PNG file into 8-bit RGBA pixels with libpng's simplified png_image API. The header
 * read fills in the width and height, and the output format is then set to RGBA. A buffer sized by
 * PNG_IMAGE_SIZE receives the pixels, and each libpng failure is reported together with libpng's
 * own message.
 */
#include "icon.hpp"

#include <cstring>

#include <png.h>

namespace codegen {

Result<DecodedIcon> decode_png(const std::filesystem::path& file) {
    png_image image;
    // The simplified API requires a zeroed struct with its version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // png_image_free releases what the reader holds, on every path.
    struct Guard {
        png_image* image;
        ~Guard() { png_image_free(image); }
    } guard{&image};

    auto failed = [&](const char* what) {
        return std::unexpected(
            Diagnostic{file.string(), "", std::string(what) + ": " + image.message});
    };
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return failed("cannot be read as a PNG image");
    // Set between the header read and the finish: PNG_IMAGE_SIZE below depends on it, at four
    // bytes per pixel.
    image.format = PNG_FORMAT_RGBA;
    DecodedIcon icon;
    icon.width = image.width;
    icon.height = image.height;
    icon.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr))
        return failed("cannot be decoded");
    // Checked after decoding: a zero dimension would leave an empty pixel array.
    if (icon.width == 0 || icon.height == 0)
        return std::unexpected(Diagnostic{file.string(), "", "has no pixels"});
    return icon;
}

}  // namespace codegen
