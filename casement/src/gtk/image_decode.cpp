// Decoding of encoded images with gdk-pixbuf into RGBA pixels.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "../plugins/image_commands.hpp"

namespace casement::detail {
namespace {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Set by the loader once it knows the size. A size over the bound asks the loader for a 0x0
// image, which makes it stop before it allocates the pixels.
struct SizeCheck {
    bool too_large = false;
    int width = 0, height = 0;
};

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer user_data) {
    auto* check = static_cast<SizeCheck*>(user_data);
    check->width = width;
    check->height = height;
    if (width <= 0 || height <= 0 ||
        std::uint64_t(width) * std::uint64_t(height) > kMaxImagePixels) {
        check->too_large = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

}  // namespace

std::expected<Image, std::string> decode_image(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::unexpected(std::string("image decode: no bytes"));
    if (bytes.size() > kMaxEncodedImageBytes)
        return std::unexpected(std::string("image decode: the image is larger than ") +
                               std::to_string(kMaxEncodedImageBytes) + " bytes");
    GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    SizeCheck check;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &check);
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error);
    // Closing is required either way; its error only matters when writing went well.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
    if (check.too_large) {
        g_clear_error(&error);
        return std::unexpected("image decode: the image has " + std::to_string(check.width) + "x" +
                               std::to_string(check.height) + " pixels, more than " +
                               std::to_string(kMaxImagePixels));
    }
    if (!written || !closed) {
        std::string message =
            std::string("image decode: ") + (error ? error->message : "the data is not an image");
        g_clear_error(&error);
        return std::unexpected(message);
    }
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    if (!decoded) return std::unexpected(std::string("image decode: the data is not an image"));
    GPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 ||
        gdk_pixbuf_get_n_channels(rgba.get()) != 4)
        return std::unexpected(std::string("image decode: unsupported pixel format"));
    Image image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
    const std::size_t row = std::size_t{image.width} * 4;
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    image.rgba.resize(row * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        std::memcpy(image.rgba.data() + y * row, pixels + y * stride, row);
    return image;
}

}  // namespace casement::detail
