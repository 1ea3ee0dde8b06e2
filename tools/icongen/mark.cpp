#include "mark.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace corvala::icongen {
namespace {

// Tile: the whole canvas with rounded corners.
constexpr double kTileRadius = 112.0;
constexpr std::uint8_t kTeal[3] = {0x08, 0x91, 0xb2};

// The figure is drawn in its own coordinates, scaled by kFigureScale about the origin and then
// moved by (kFigureX, kFigureY) on the canvas.
constexpr double kFigureX = 166.857;
constexpr double kFigureY = 102.4;
constexpr double kFigureScale = 3.657;
constexpr double kBarWidth = 26.0;
constexpr double kBarHeight = 84.0;
// Right halves of two discs whose flat sides lie on x = kDiscX.
constexpr double kDiscX = 28.5;
constexpr double kDiscRadius = 20.25;
constexpr double kUpperDiscY = 20.25;  // flat side from y 0 to 40.5
constexpr double kLowerDiscY = 63.75;  // flat side from y 43.5 to 84

bool in_tile(double x, double y) {
    if (x < 0.0 || y < 0.0 || x > kCanvas || y > kCanvas) return false;
    // Distance into the nearest corner square; inside the straight parts it is clamped to 0.
    const double cx = std::clamp(x, kTileRadius, kCanvas - kTileRadius);
    const double cy = std::clamp(y, kTileRadius, kCanvas - kTileRadius);
    const double dx = x - cx;
    const double dy = y - cy;
    return dx * dx + dy * dy <= kTileRadius * kTileRadius;
}

bool in_half_disc(double gx, double gy, double centre_y) {
    if (gx < kDiscX) return false;
    const double dx = gx - kDiscX;
    const double dy = gy - centre_y;
    return dx * dx + dy * dy <= kDiscRadius * kDiscRadius;
}

bool in_figure(double x, double y) {
    const double gx = (x - kFigureX) / kFigureScale;
    const double gy = (y - kFigureY) / kFigureScale;
    if (gx >= 0.0 && gx <= kBarWidth && gy >= 0.0 && gy <= kBarHeight) return true;
    return in_half_disc(gx, gy, kUpperDiscY) || in_half_disc(gx, gy, kLowerDiscY);
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void append_chunk(std::vector<std::uint8_t>& out, const char (&type)[5],
                  const std::vector<std::uint8_t>& data) {
    append_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + type_at, static_cast<uInt>(4 + data.size()));
    append_u32(out, static_cast<std::uint32_t>(crc));
}

// The shortest text that reads back as `value`.
std::string number(double value) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// The parts one after the other (appended, not added: GCC 12 at -O3 reports a false -Wrestrict
// on "literal" + a temporary string).
template <class... Parts>
std::string join(const Parts&... parts) {
    std::string out;
    (out.append(parts), ...);
    return out;
}

// Path of the right half of the disc with centre (kDiscX, centre_y): down its flat side's top
// end, clockwise round the right, closed along the flat side.
std::string half_disc_path(double centre_y) {
    const std::string r = number(kDiscRadius);
    return join("M", number(kDiscX), " ", number(centre_y - kDiscRadius), "A", r, " ", r, " 0 0 1 ",
                number(kDiscX), " ", number(centre_y + kDiscRadius), "Z");
}

}  // namespace

std::string mark_svg() {
    char teal[8];
    std::snprintf(teal, sizeof teal, "#%02x%02x%02x", kTeal[0], kTeal[1], kTeal[2]);
    const std::string canvas = number(kCanvas);
    std::string svg =
        join("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"", canvas, "\" height=\"", canvas,
             "\" viewBox=\"0 0 ", canvas, " ", canvas, "\">\n");
    svg.append("  <title>Corvala</title>\n");
    svg.append(join("  <rect width=\"", canvas, "\" height=\"", canvas, "\" rx=\"",
                    number(kTileRadius), "\" fill=\"", teal, "\"/>\n"));
    svg.append(join("  <g fill=\"#ffffff\" transform=\"translate(", number(kFigureX), " ",
                    number(kFigureY), ") scale(", number(kFigureScale), ")\">\n"));
    svg.append(join("    <rect width=\"", number(kBarWidth), "\" height=\"", number(kBarHeight),
                    "\"/>\n"));
    for (double centre_y : {kUpperDiscY, kLowerDiscY})
        svg.append(join("    <path d=\"", half_disc_path(centre_y), "\"/>\n"));
    svg.append("  </g>\n</svg>\n");
    return svg;
}

std::vector<std::uint8_t> render_mark(std::uint32_t size) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0);
    const double unit = kCanvas / size;  // canvas units per pixel
    constexpr int kSamples = kSupersample * kSupersample;
    for (std::uint32_t py = 0; py < size; ++py) {
        for (std::uint32_t px = 0; px < size; ++px) {
            int tile = 0;    // samples covered by the tile
            int figure = 0;  // of those, samples covered by the white figure
            for (int sy = 0; sy < kSupersample; ++sy) {
                const double y = (py + (sy + 0.5) / kSupersample) * unit;
                for (int sx = 0; sx < kSupersample; ++sx) {
                    const double x = (px + (sx + 0.5) / kSupersample) * unit;
                    if (!in_tile(x, y)) continue;
                    ++tile;
                    if (in_figure(x, y)) ++figure;
                }
            }
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
            if (tile == 0) continue;
            // Both colours are opaque, so the straight colour is the coverage-weighted mean of
            // the covered samples and alpha is the tile's coverage.
            for (int c = 0; c < 3; ++c) {
                const double sum = 255.0 * figure + kTeal[c] * static_cast<double>(tile - figure);
                p[c] = static_cast<std::uint8_t>(std::lround(sum / tile));
            }
            p[3] = static_cast<std::uint8_t>(std::lround(255.0 * tile / kSamples));
        }
    }
    return rgba;
}

Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height,
                                             const std::vector<std::uint8_t>& rgba) {
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    if (width == 0 || height == 0 || rgba.size() != stride * height) {
        return make_error("png: pixel buffer does not match " + std::to_string(width) + "x" +
                          std::to_string(height));
    }
    // Every scanline is stored with filter type 0 (none).
    std::vector<std::uint8_t> raw;
    raw.reserve((stride + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + static_cast<std::ptrdiff_t>(y * stride),
                   rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride));
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) !=
        Z_OK) {
        return make_error("png: zlib compression failed");
    }
    packed.resize(packed_size);

    std::vector<std::uint8_t> ihdr;
    append_u32(ihdr, width);
    append_u32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, adaptive, no interlace

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    append_chunk(png, "IHDR", ihdr);
    append_chunk(png, "IDAT", packed);
    append_chunk(png, "IEND", {});
    return png;
}

const std::vector<IconFile>& icon_set() {
    static const std::vector<IconFile> files = {
        {"16x16.png", 16}, {"24x24.png", 24},    {"32x32.png", 32},       {"48x48.png", 48},
        {"64x64.png", 64}, {"128x128.png", 128}, {"128x128@2x.png", 256}, {"256x256.png", 256},
    };
    return files;
}

}  // namespace corvala::icongen
