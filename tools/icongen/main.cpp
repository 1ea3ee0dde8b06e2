// corvala_icongen: renders the product mark.
//   corvala_icongen rgba <size> <file>   raw straight-alpha RGBA, size x size
//   corvala_icongen png <size> <file>    one PNG image
//   corvala_icongen svg <file>           the scalable icon
//   corvala_icongen icon-set <folder>    the desktop icon set (see icon_set()) and the SVG
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "mark.h"

namespace {

using corvala::Status;

Status write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return corvala::make_error("cannot write " + path);
    return {};
}

bool parse_size(std::string_view text, std::uint32_t& size) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    return ec == std::errc() && end == text.data() + text.size() && size >= 1 && size <= 4096;
}

Status write_png(std::uint32_t size, const std::string& path) {
    auto png = corvala::icongen::encode_png(size, size, corvala::icongen::render_mark(size));
    if (!png) return png.error();
    return write_file(path, *png);
}

Status write_svg(const std::string& path) {
    const std::string svg = corvala::icongen::mark_svg();
    return write_file(path, std::vector<std::uint8_t>(svg.begin(), svg.end()));
}

Status run(const std::vector<std::string_view>& args) {
    if (args.size() == 3 && (args[0] == "rgba" || args[0] == "png")) {
        std::uint32_t size = 0;
        if (!parse_size(args[1], size)) {
            return corvala::make_error("invalid size: " + std::string(args[1]));
        }
        if (args[0] == "rgba")
            return write_file(std::string(args[2]), corvala::icongen::render_mark(size));
        return write_png(size, std::string(args[2]));
    }
    if (args.size() == 2 && args[0] == "svg") return write_svg(std::string(args[1]));
    if (args.size() == 2 && args[0] == "icon-set") {
        for (const auto& file : corvala::icongen::icon_set()) {
            if (auto st = write_png(file.size, std::string(args[1]) + "/" + file.name); !st)
                return st;
        }
        return write_svg(std::string(args[1]) + "/" + corvala::icongen::kScalableIconName);
    }
    return corvala::make_error(
        "usage: corvala_icongen rgba|png <size> <file> | corvala_icongen svg <file> | "
        "corvala_icongen icon-set <folder>");
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (auto st = run(args); !st) {
        std::fprintf(stderr, "corvala_icongen: %s\n", st.error().description().c_str());
        return 1;
    }
    return 0;
}
