// "plugin:image|…": images a page creates from pixels, encoded bytes or a file, kept in the
// resource table for its menus and tray icons.
#include "shell/app.h"
#include "shell/args.h"
#include "shell/commands/image.h"
#include "shell/commands/register.h"
#include "shell/commands/resources.h"

namespace corvala::commands {

namespace {

Result<std::vector<std::uint8_t>> bytes_arg(const Invoke& invoke, std::string_view name) {
    return array_arg<std::uint8_t>(
        invoke, name, "an array of bytes", [](const Json& b) -> Result<std::uint8_t> {
            if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
                return make_error("expected an array of bytes (integers 0 to 255)");
            return static_cast<std::uint8_t>(b.get<std::uint64_t>());
        });
}

Result<Image> image_from_rgba(const Invoke& invoke) {
    auto width = unsigned_arg(invoke, "width");
    if (!width) return width.error();
    auto height = unsigned_arg(invoke, "height");
    if (!height) return height.error();
    if (*width == 0 || *height == 0 || *width > 65535 || *height > 65535 ||
        *width * *height > image::kMaxPixels)
        return invalid_arg(
            invoke, *width == 0 || *width > 65535 ? "width" : "height",
            "the image must have 1 to " + std::to_string(image::kMaxPixels) + " pixels");
    auto rgba = bytes_arg(invoke, "rgba");
    if (!rgba) return rgba.error();
    const std::size_t expected = *rgba_size(*width, *height);  // fits: both are at most 65535
    if (rgba->size() != expected)
        return invalid_arg(invoke, "rgba",
                           "expected width × height × 4 = " + std::to_string(expected) +
                               " bytes, got " + std::to_string(rgba->size()));
    return Image{static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height),
                 std::move(rgba.value())};
}

void resolve_new_image(App& app, Invoke& invoke, Result<Image> image) {
    if (!image) return invoke.reject(image.error().description());
    auto rid = add_resource(app, invoke, std::move(image.value()));
    if (!rid) return invoke.reject(rid.error().description());
    invoke.resolve(*rid);
}

}  // namespace

void register_image_commands(App& app) {
    app.register_command("plugin:image|new", [](App& a, Invoke& invoke) {
        resolve_new_image(a, invoke, image_from_rgba(invoke));
    });
    app.register_command("plugin:image|from_bytes", [](App& a, Invoke& invoke) {
        auto bytes = bytes_arg(invoke, "bytes");
        if (!bytes) return invoke.reject(bytes.error().description());
        resolve_new_image(a, invoke, image::decode(*bytes));
    });
    app.register_command("plugin:image|from_path", [](App& a, Invoke& invoke) {
        auto path = string_arg(invoke, "path");
        if (!path) return invoke.reject(path.error().description());
        resolve_new_image(a, invoke, image::load_file(*path));
    });
    app.register_command("plugin:image|rgba", [](App& a, Invoke& invoke) {
        auto image = owned_arg<Image>(a, invoke, "rid", "an image");
        if (!image) return invoke.reject(image.error().description());
        invoke.resolve(Json((*image)->rgba));
    });
    app.register_command("plugin:image|size", [](App& a, Invoke& invoke) {
        auto image = owned_arg<Image>(a, invoke, "rid", "an image");
        if (!image) return invoke.reject(image.error().description());
        invoke.resolve({{"width", (*image)->width}, {"height", (*image)->height}});
    });
}

}  // namespace corvala::commands
