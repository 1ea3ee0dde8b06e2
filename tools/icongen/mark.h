// The product mark (a rounded teal tile with the white bar-and-half-discs figure), rasterised
// analytically at any size, and a minimal PNG encoder for the icon set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/result.h"

namespace corvala::icongen {

// Edge length of the mark's design canvas; every coordinate below is in these units.
inline constexpr double kCanvas = 512.0;

// Number of samples per pixel along each axis used for antialiasing.
inline constexpr int kSupersample = 8;

// Renders the mark into size x size pixels of 8-bit RGBA with straight (non-premultiplied)
// alpha, rows top to bottom. size must be at least 1.
std::vector<std::uint8_t> render_mark(std::uint32_t size);

// The same mark as an SVG document on the 512-unit canvas, from the same geometry: the
// scalable icon of the desktop icon set.
std::string mark_svg();

// Encodes straight-alpha RGBA pixels as a PNG image (colour type 6, bit depth 8). The output is
// deterministic for a given input.
Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height,
                                             const std::vector<std::uint8_t>& rgba);

struct IconFile {
    std::string name;  // file name inside the icon folder, e.g. "128x128@2x.png"
    std::uint32_t size;
};

// The desktop icon set kept in desktop/icons (the PNG sizes; the SVG is kScalableIconName).
const std::vector<IconFile>& icon_set();
inline constexpr const char* kScalableIconName = "scalable.svg";

}  // namespace corvala::icongen
