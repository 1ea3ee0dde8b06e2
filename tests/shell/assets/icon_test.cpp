/*
 * Holds three things to one drawing of the mark: the window icon built into the shell, the
 * committed icon files, and the generator in icongen that serves as the reference. The window icon
 * and the PNG files must equal the generator's output byte for byte and the SVG must equal its
 * text, while the drawn SVG may differ slightly at edges. The generator itself is pinned by
 * sampling points that must be teal, white or transparent. Pixels are packed RGBA rows without
 * padding, read through pixel_at, which checks no bounds, so tests assert buffer sizes first.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mark.h"
#include "shell/assets/assets.h"
#include "temp_folder.h"

namespace {

using corvala::assets::default_window_icon;
namespace icongen = corvala::icongen;

struct Pixel {
    std::uint8_t r, g, b, a;
    // Alpha takes part in the comparison, so a pixel equals kTeal or kWhite only when it is fully
    // opaque.
    bool operator==(const Pixel&) const = default;
};

// GoogleTest finds this operator when a comparison fails. The int casts matter because a uint8_t
// would be printed as a character, not as a number.
std::ostream& operator<<(std::ostream& os, const Pixel& p) {
    return os << "rgba(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a)
              << ")";
}

Pixel pixel_at(std::span<const std::uint8_t> rgba, std::uint32_t size, std::uint32_t x,
               std::uint32_t y) {
    // Widening y first keeps the product out of 32-bit arithmetic. At size 32, pixel (1, 2) starts
    // at byte (2 * 32 + 1) * 4 = 260.
    const std::size_t i = (static_cast<std::size_t>(y) * size + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

// Canvas coordinates (0..512) to the pixel that contains them at the given size.
std::uint32_t to_pixel(double canvas, std::uint32_t size) {
    // The cast rounds down: canvas 40 at size 16 gives 1.25 and so pixel 1. A coordinate of 512
    // would give size itself, one past the last pixel.
    return static_cast<std::uint32_t>(canvas * size / icongen::kCanvas);
}

constexpr Pixel kTeal = {0x08, 0x91, 0xb2, 0xff};
constexpr Pixel kWhite = {0xff, 0xff, 0xff, 0xff};

TEST(WindowIcon, IsTheMarkAt32Pixels) {
    const auto icon = default_window_icon();
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    const auto rendered = icongen::render_mark(32);
    EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), rendered.begin(), rendered.end()));
}

TEST(WindowIcon, ShowsTileFigureAndRoundedCorners) {
    const auto icon = default_window_icon();
    // Naming std::pair in the first element lets the list's type be deduced; the other corners
    // follow it.
    for (auto [x, y] : {std::pair{0u, 0u}, {31u, 0u}, {0u, 31u}, {31u, 31u}}) {
        EXPECT_EQ(pixel_at(icon.rgba, 32, x, y).a, 0) << x << "," << y;
    }
    EXPECT_EQ(pixel_at(icon.rgba, 32, 3, 16), kTeal);    // left of the figure
    EXPECT_EQ(pixel_at(icon.rgba, 32, 16, 2), kTeal);    // above the figure
    EXPECT_EQ(pixel_at(icon.rgba, 32, 13, 16), kWhite);  // on the bar
    EXPECT_EQ(pixel_at(icon.rgba, 32, 18, 8), kWhite);   // in the upper half-disc
    EXPECT_EQ(pixel_at(icon.rgba, 32, 18, 22), kWhite);  // in the lower half-disc
    // Partly covered edge pixels keep the straight teal colour with partial alpha.
    const Pixel edge = pixel_at(icon.rgba, 32, 1, 2);
    // Both bounds are needed, since a fully transparent or fully opaque pixel would say nothing
    // about blending at the edge.
    EXPECT_GT(edge.a, 0);
    EXPECT_LT(edge.a, 255);
    // Alpha is replaced by 0xff so that the comparison judges the colour alone. Premultiplied
    // output would be darker than kTeal here and fail.
    EXPECT_EQ((Pixel{edge.r, edge.g, edge.b, 0xff}), kTeal);
}

TEST(Mark, KeepsItsGeometryAtEverySize) {
    for (std::uint32_t size : {16u, 24u, 48u, 64u, 128u, 256u, 512u}) {
        SCOPED_TRACE(size);
        const auto rgba = icongen::render_mark(size);
        ASSERT_EQ(rgba.size(), std::size_t{size} * size * 4);
        EXPECT_EQ(pixel_at(rgba, size, 0, 0).a, 0);
        EXPECT_EQ(pixel_at(rgba, size, to_pixel(256, size), to_pixel(40, size)), kTeal);
        // Middle of the bar: figure x 13, y 42.
        EXPECT_EQ(pixel_at(rgba, size, to_pixel(166.857 + 13 * 3.657, size),
                           to_pixel(102.4 + 42 * 3.657, size)),
                  kWhite);
        // A pixel spans 512 / size canvas units: 4 at size 128 but 8 at size 64, over two figure
        // units, so at small sizes a narrow gap may share its pixel with white.
        if (size >= 128) {
            // The gaps between bar and discs and between the two discs are teal.
            EXPECT_EQ(pixel_at(rgba, size, to_pixel(166.857 + 27.25 * 3.657, size),
                               to_pixel(102.4 + 20 * 3.657, size)),
                      kTeal);
            EXPECT_EQ(pixel_at(rgba, size, to_pixel(166.857 + 35 * 3.657, size),
                               to_pixel(102.4 + 42 * 3.657, size)),
                      kTeal);
            // The discs bulge to the right, not to the left.
            EXPECT_EQ(pixel_at(rgba, size, to_pixel(166.857 + 45 * 3.657, size),
                               to_pixel(102.4 + 20.25 * 3.657, size)),
                      kWhite);
        }
    }
}

// A file that can't be opened gives an empty vector, just as an empty file does, so callers assert
// that the result isn't empty.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(IconSet, CommittedFilesMatchTheGenerator) {
    // Pinning the count keeps the loop below from passing on an empty or shortened set.
    ASSERT_EQ(icongen::icon_set().size(), 8u);
    for (const auto& file : icongen::icon_set()) {
        SCOPED_TRACE(file.name);
        auto png = icongen::encode_png(file.size, file.size, icongen::render_mark(file.size));
        ASSERT_TRUE(png.ok()) << png.error().description();
        const auto committed = read_file(std::string(CORVALA_TEST_ICON_DIR) + "/" + file.name);
        ASSERT_FALSE(committed.empty()) << "missing; build the target corvala_update_icons";
        // Comparing inside EXPECT_TRUE makes a failure print the hint instead of the file's bytes.
        EXPECT_TRUE(committed == *png)
            << "out of date; build the target corvala_update_icons and commit desktop/icons";
    }
}

TEST(IconSet, CommittedScalableIconMatchesTheGenerator) {
    const auto committed =
        read_file(std::string(CORVALA_TEST_ICON_DIR) + "/" + icongen::kScalableIconName);
    ASSERT_FALSE(committed.empty()) << "missing; build the target corvala_update_icons";
    EXPECT_EQ(std::string(committed.begin(), committed.end()), icongen::mark_svg())
        << "out of date; build the target corvala_update_icons and commit desktop/icons";
}

// An SVG renderer draws the scalable icon as the raster generator draws the mark: every pixel
// agrees within what two ways of antialiasing an edge differ by (premultiplied, out of 255).
TEST(IconSet, ScalableIconRendersAsTheMark) {
    constexpr std::uint32_t kSize = 64;
    constexpr int kEdgeTolerance = 40;
    const corvala::test::TempFolder folder("corvala-icon");
    const std::string png_path = (folder / "scalable-64.png").string();
    // The command goes through a shell; the single quotes keep a path with spaces in one argument.
    const std::string command = std::string(CORVALA_TEST_RSVG_CONVERT) + " -w 64 -h 64 -o '" +
                                png_path + "' '" + CORVALA_TEST_ICON_DIR + "/" +
                                icongen::kScalableIconName + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    png_image image{};
    // libpng's simplified reader wants a zeroed struct with its version set before reading begins.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, png_path.c_str())) << image.message;
    // Setting the format between begin and finish makes libpng convert to 8-bit RGBA.
    // PNG_IMAGE_SIZE depends on it, so the buffer is sized afterwards: 64 * 64 * 4 = 16384 bytes.
    image.format = PNG_FORMAT_RGBA;
    ASSERT_EQ(image.width, kSize);
    ASSERT_EQ(image.height, kSize);
    std::vector<std::uint8_t> drawn(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, drawn.data(), 0, nullptr)) << image.message;
    const auto rendered = icongen::render_mark(kSize);
    ASSERT_EQ(drawn.size(), rendered.size());
    int worst = 0;
    for (std::size_t i = 0; i < drawn.size(); i += 4) {
        for (std::size_t c = 0; c < 4; ++c) {
            // Colours are weighted by alpha so that the arbitrary colour of a transparent pixel
            // counts as 0. Teal's green, 145, at alpha 128 becomes 145 * 128 / 255 = 72. Alpha
            // itself is compared unchanged.
            const auto premultiplied = [&](const std::vector<std::uint8_t>& px) {
                return c == 3 ? px[i + 3] : px[i + c] * px[i + 3] / 255;
            };
            worst = std::max(worst, std::abs(premultiplied(drawn) - premultiplied(rendered)));
        }
    }
    EXPECT_LE(worst, kEdgeTolerance);
}

TEST(IconSet, PngHeaderDescribesTheImage) {
    auto png = icongen::encode_png(24, 24, icongen::render_mark(24));
    ASSERT_TRUE(png.ok());
    const std::vector<std::uint8_t> expected_start = {
        0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',                  // signature
        0,    0,   0,   13,  'I',  'H',  'D',  'R',                   // header chunk
        0,    0,   0,   24,  0,    0,    0,    24,   8, 6, 0, 0, 0};  // 24x24, 8-bit RGBA
    // The three-iterator std::equal below doesn't look at the length of the PNG, so it must be
    // known to be long enough.
    ASSERT_GT(png->size(), expected_start.size());
    EXPECT_TRUE(std::equal(expected_start.begin(), expected_start.end(), png->begin()));
    // The closing chunk has no data, so its 12 bytes are constant: a zero length, the type and the
    // checksum of the type.
    const std::vector<std::uint8_t> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    EXPECT_TRUE(std::equal(iend.begin(), iend.end(), png->end() - 12));

    // A 24x24 image needs 24 * 24 * 4 = 2304 bytes, not 10. In the next line the empty buffer does
    // fit 0x0, so the zero size itself must be refused.
    EXPECT_FALSE(icongen::encode_png(24, 24, std::vector<std::uint8_t>(10)).ok());
    EXPECT_FALSE(icongen::encode_png(0, 0, {}).ok());
}

}  // namespace
