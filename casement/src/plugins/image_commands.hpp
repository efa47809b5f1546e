// The image and resources plug-ins' pure part: images held in the ResourceTable by rid, made
// from RGBA pixels, from encoded bytes (PNG, JPEG and the other formats the backend decodes) or
// from a file, and read back as RGBA or size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "../backend.hpp"
#include "../resource_table.hpp"
#include "casement/context.hpp"
#include "command_args.hpp"

namespace casement::detail {

struct ImageResource : Resource {
    explicit ImageResource(Image img) : image(std::move(img)) {}
    Image image;
};

// An Image from the `key` argument: the rid of an image in `table`. For menu icons.
[[nodiscard]] std::expected<std::shared_ptr<ImageResource>, std::string> image_argument(
    const ResourceTable& table, const Args& args, std::string_view key);

// new, from_bytes, from_path, rgba, size; nullopt for another command.
std::optional<CommandResult> run_image_command(ResourceTable& table, const Args& args);

// close; nullopt for another command.
std::optional<CommandResult> run_resources_command(ResourceTable& table, const Args& args);

}  // namespace casement::detail
