// The built-in "image" plug-in: images in the resource table, made from RGBA pixels, encoded
// bytes or a file, and read back. Answers carry the image's rid.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/descriptor.hpp>
#include <sys/error.hpp>

#include "builtins.hpp"
#include "image_commands.hpp"

namespace casement::detail {
namespace {

using nlohmann::json;

// A byte list argument: an array of integers 0..255.
std::expected<std::vector<std::uint8_t>, std::string> byte_list(const Args& args,
                                                                std::string_view key) {
    // A binary JSON value is copied as the bytes, with no range check. Any other value must be an
    // array.
    auto value = TRY(args.required<json>(key));
    if (value.is_binary()) return std::vector<std::uint8_t>(value.get_binary());
    if (!value.is_array())
        return std::unexpected(
            args.invalid(key, "expected an array of bytes, got " + Args::type_name(value)));
    std::vector<std::uint8_t> out;
    out.reserve(value.size());
    // Each element must be an integer from 0 to 255. [0, 255, 256] fails at 256 with one message
    // for the whole key, and 1.5 is refused because it is neither integer kind.
    for (const auto& item : value) {
        if (!(item.is_number_unsigned() || item.is_number_integer()) ||
            item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255)
            return std::unexpected(args.invalid(key, "expected integers from 0 to 255"));
        out.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
    }
    return out;
}

// Reads the image's rid under the key "rid"; rgba and size use it.
std::expected<std::shared_ptr<ImageResource>, std::string> image_of(const ResourceTable& table,
                                                                    const Args& args) {
    return image_argument(table, args, "rid");
}

// Reads a whole regular file of at most kMaxEncodedImageBytes. Anything else (a FIFO, a socket,
// a device) is refused before it is opened, and the open never blocks: a FIFO that took the
// name meanwhile is refused after it.
std::expected<std::vector<std::uint8_t>, std::string> read_image_file(const std::string& path) {
    // Each failure message names the command and the path, e.g. "image from_path: /x.png: not a
    // regular file".
    const auto fail = [&](std::string_view why) {
        return std::unexpected("image from_path: " + path + ": " + std::string(why));
    };
    struct stat info {};
    // A failing stat is not an error here; the open below then reports a missing file with its
    // errno text.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return fail("not a regular file");
    const sys::FileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    const int fd = file.get();
    if (fd < 0) return fail(sys::errno_text(errno));
    // fstat on the open descriptor checks the file that was actually opened, which the stat done
    // before the open cannot vouch for.
    if (::fstat(fd, &info) != 0) return fail(sys::errno_text(errno));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    // The size from fstat is checked first, and the running total is checked again while reading,
    // because the file can grow between the fstat and the reads.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxEncodedImageBytes)
        return fail("larger than " + std::to_string(kMaxEncodedImageBytes) + " bytes");
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 65536> chunk{};
    for (;;) {
        // Reads 64 KiB at a time until read returns 0; EINTR repeats the same read.
        const auto got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(sys::errno_text(errno));
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        if (bytes.size() > kMaxEncodedImageBytes)
            return fail("larger than " + std::to_string(kMaxEncodedImageBytes) + " bytes");
    }
    return bytes;
}

// The table takes shared ownership of the new image, and its add result is the command's answer.
CommandResult add_image(ResourceTable& table, Image image) {
    return table.add(std::make_shared<ImageResource>(std::move(image)));
}

// The checks run cheapest first: zero sizes, then the pixel count against kMaxImagePixels, and
// only then the byte list. The count is computed in 64 bits, so two 32-bit sizes cannot overflow.
CommandResult image_new(ResourceTable& table, const Args& args) {
    auto width = TRY(args.required<std::uint32_t>("width"));
    auto height = TRY(args.required<std::uint32_t>("height"));
    if (width == 0 || height == 0)
        return std::unexpected(args.invalid(width == 0 ? "width" : "height", "must be positive"));
    if (std::uint64_t{width} * height > kMaxImagePixels)
        return std::unexpected(args.invalid(
            "width", "the image is larger than " + std::to_string(kMaxImagePixels) + " pixels"));
    auto rgba = TRY(byte_list(args, "rgba"));
    // Four bytes per pixel: a 2 x 3 image needs 2*3*4 = 24 bytes, and 23 or 25 bytes is refused
    // with both counts in the message.
    const std::uint64_t need = std::uint64_t{width} * height * 4;
    if (rgba.size() != need)
        return std::unexpected(args.invalid("rgba", "expected " + std::to_string(need) +
                                                        " bytes (width x height x 4), got " +
                                                        std::to_string(rgba.size())));
    return add_image(table, Image{std::move(rgba), width, height});
}

CommandResult image_from_bytes(ResourceTable& table, const Args& args) {
    std::vector<std::uint8_t> bytes;
    // A bytes payload is used in preference to a "bytes" key. Either way the bytes go to the
    // backend decoder, and as_rejection turns a decoding failure into the command's error.
    if (args.bytes()) {
        bytes = *args.bytes();
    } else {
        auto list = TRY(byte_list(args, "bytes"));
        bytes = std::move(list);
    }
    auto image = TRY(as_rejection(backend::decode_image(bytes)));
    return add_image(table, std::move(image));
}

CommandResult image_from_path(ResourceTable& table, const Args& args) {
    auto path = TRY(args.required<std::string>("path"));
    // Relative paths are refused, so what is read never depends on the process's working
    // directory.
    if (path.empty() || path.front() != '/')
        return std::unexpected(args.invalid("path", "expected an absolute path"));
    // A NUL byte would cut the path short once it is passed to stat and open as a C string, so
    // such paths are refused.
    if (path.find('\0') != std::string::npos)
        return std::unexpected(args.invalid("path", "expected a path without NUL bytes"));
    auto bytes = TRY(read_image_file(path));
    auto image = TRY(as_rejection(backend::decode_image(bytes)));
    return add_image(table, std::move(image));
}

CommandResult image_rgba(ResourceTable& table, const Args& args) {
    auto image = TRY(image_of(table, args));
    // Answers the pixels as a JSON array of numbers, width*height*4 long.
    return json(image->image.rgba);
}

CommandResult image_size(ResourceTable& table, const Args& args) {
    auto image = TRY(image_of(table, args));
    // Answers {"width": w, "height": h}.
    return json{{"width", image->image.width}, {"height", image->image.height}};
}

using ImageCommand = Command<CommandResult (*)(ResourceTable&, const Args&)>;

// A bytes payload is the pixels' or the file's bytes with no keys, which the commands refuse by
// their missing keys.
constexpr CommandTable kImageCommands{std::array{
    ImageCommand{"from_bytes", RunsOn::MainThread, Takes::JsonOrBytes, image_from_bytes},
    ImageCommand{"from_path", RunsOn::MainThread, Takes::JsonOrBytes, image_from_path},
    ImageCommand{"new", RunsOn::MainThread, Takes::JsonOrBytes, image_new},
    ImageCommand{"rgba", RunsOn::MainThread, Takes::JsonOrBytes, image_rgba},
    ImageCommand{"size", RunsOn::MainThread, Takes::JsonOrBytes, image_size},
}};

// Holds the resource table through a shared_ptr, so the table stays alive for as long as the
// plug-in does.
class ImagePlugin final : public Plugin {
  public:
    explicit ImagePlugin(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}
    std::string_view name() const override { return "image"; }
    // Binds the table into each call, so the command bodies take only the table and the arguments.
    bool handle(const AppHandle& app, Invoke& call) override {
        return run_plugin_command(kImageCommands, app, call,
                                  [this](auto body, const AppHandle&, Invoke&, const Args& args) {
                                      return body(*table_, args);
                                  });
    }
    std::vector<std::string_view> commands() const override { return kImageCommands.names(); }

  private:
    std::shared_ptr<ResourceTable> table_;
};

}  // namespace

// Reads the rid under `key` and asks the table for an ImageResource. When table.get finds nothing,
// the error is "no image has rid N", reported against that key.
std::expected<std::shared_ptr<ImageResource>, std::string> image_argument(
    const ResourceTable& table, const Args& args, std::string_view key) {
    auto rid = TRY(args.required<ResourceTable::Rid>(key));
    auto image = table.get<ImageResource>(rid);
    if (!image)
        return std::unexpected(args.invalid(key, "no image has rid " + std::to_string(rid)));
    return image;
}

// Runs an image command by the name in args, with no plug-in involved. nullopt means the name is
// not an image command, which is distinct from an error answer.
std::optional<CommandResult> run_image_command(ResourceTable& table, const Args& args) {
    const auto* entry = kImageCommands.find(args.command());
    if (!entry) return std::nullopt;
    return entry->body(table, args);
}

std::unique_ptr<Plugin> make_image_plugin(std::shared_ptr<ResourceTable> table) {
    return std::make_unique<ImagePlugin>(std::move(table));
}

}  // namespace casement::detail
