// Decoding of encoded images with gdk-pixbuf into RGBA pixels.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "backend.hpp"
#include "gtk/glib_ptr.hpp"

namespace casement::detail::backend {
namespace {

using gtk::GErrorPtr;
using gtk::GObjectPtr;

Error decode_error(const std::string& message) {
    // Every decoding error is of kind Other and carries this prefix.
    return Error{Error::Kind::Other, "image decode: " + message, {}};
}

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
    // Width times height is taken in 64 bits, so two large ints cannot overflow the check; a
    // non-positive size counts as too large too. The reported size is kept for the message.
    if (width <= 0 || height <= 0 ||
        std::uint64_t(width) * std::uint64_t(height) > kMaxImagePixels) {
        check->too_large = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

}  // namespace

std::expected<Image, Error> decode_image(std::span<const std::uint8_t> bytes) {
    // Empty or oversized input is refused before any loader is made.
    if (bytes.empty()) return std::unexpected(decode_error("no bytes"));
    if (bytes.size() > kMaxEncodedImageBytes)
        return std::unexpected(decode_error("the image is larger than " +
                                            std::to_string(kMaxEncodedImageBytes) + " bytes"));
    const GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    SizeCheck check;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &check);
    GErrorPtr error;
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), error.out());
    // Closing is required either way; its error only matters when writing went well.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr);
    // Checked before the write result: forcing a 0x0 size can make the loader fail, and the size
    // message is the one to report.
    if (check.too_large) {
        return std::unexpected(decode_error("the image has " + std::to_string(check.width) + "x" +
                                            std::to_string(check.height) + " pixels, more than " +
                                            std::to_string(kMaxImagePixels)));
    }
    if (!written || !closed)
        return std::unexpected(decode_error(error.message_or("the data is not an image")));
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    if (!decoded) return std::unexpected(decode_error("the data is not an image"));
    // The decoded pixbuf may have three channels; add_alpha returns a new one with four, opaque
    // where alpha was missing.
    const GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 ||
        gdk_pixbuf_get_n_channels(rgba.get()) != 4)
        return std::unexpected(decode_error("unsupported pixel format"));
    Image image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
    const std::size_t row = std::size_t{image.width} * 4;
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    image.rgba.resize(row * image.height);
    // Rows are copied one at a time because the rowstride can exceed width*4: a 3-pixel row is 12
    // bytes but may sit in 16, and the copy is packed tight.
    for (std::uint32_t y = 0; y < image.height; ++y)
        std::memcpy(image.rgba.data() + y * row, pixels + y * stride, row);
    return image;
}

}  // namespace casement::detail::backend
