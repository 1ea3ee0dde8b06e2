// Page-created images: raw pixels, PNG and JPEG files, the resource table and its owners.
// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "shell/commands/image.h"
#include "shell_harness.h"
#include "temp_folder.h"

namespace corvala::cmdtest {
namespace {

// A 3x2 image with every pixel different, alpha included.
std::vector<std::uint8_t> test_pixels() {
    // Pixel 0 is 0, 7, 14, 24 and pixel 5 is 200, 207, 214, 224, so nothing overflows a byte.
    // Distinct values make swapped channels, rows or pixels show up in a comparison.
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 6; ++i)
        for (int channel = 0; channel < 4; ++channel)
            rgba.push_back(
                static_cast<std::uint8_t>(i * 40 + channel * 7 + (channel == 3 ? 3 : 0)));
    return rgba;
}

// The PNG file of `rgba`, written with libpng.
std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                     std::uint32_t height) {
    png_image image;
    // libpng's simplified API requires the structure to be zeroed and its version set before the
    // first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng writes nothing and only stores the size needed. The second call
    // fills a buffer of that size and updates size to the bytes written. The row stride of 0 means
    // tightly packed rows.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
    std::vector<std::uint8_t> bytes(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr))
        << image.message;
    bytes.resize(size);
    png_image_free(&image);
    return bytes;
}

TEST(Image, NewRgbaSizeCloseRoundTrip) {
    Shell shell = start_shell();
    const auto pixels = test_pixels();
    Json rid = shell.value("plugin:image|new", {{"rgba", pixels}, {"width", 3}, {"height", 2}});
    // A failed call would not give a number here, and the rest of the test uses this id.
    ASSERT_TRUE(rid.is_number_unsigned()) << rid;
    EXPECT_EQ(shell.value("plugin:image|rgba", {{"rid", rid}}), Json(pixels));
    EXPECT_EQ(shell.value("plugin:image|size", {{"rid", rid}}),
              (Json{{"width", 3}, {"height", 2}}));
    Json second =
        shell.value("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
    EXPECT_NE(second, rid);
    EXPECT_EQ(shell.value("plugin:resources|close", {{"rid", rid}}), nullptr);
    // A closed id gives the same message for reading, measuring and closing again, so a second
    // close is an error and not a silent success.
    const std::string gone = "resource not found: " + rid.dump();
    EXPECT_EQ(shell.error("plugin:image|rgba", {{"rid", rid}}), gone);
    EXPECT_EQ(shell.error("plugin:image|size", {{"rid", rid}}), gone);
    EXPECT_EQ(shell.error("plugin:resources|close", {{"rid", rid}}), gone);
    // The other image is untouched.
    EXPECT_EQ(shell.value("plugin:image|rgba", {{"rid", second}}), Json::array({1, 2, 3, 4}));
}

TEST(Image, NewRejectsPixelsThatDoNotFitTheSize) {
    Shell shell = start_shell();
    // The prefix ends with an opening backtick, and each expected message goes on with the
    // argument's name, so the table also fixes which argument is blamed.
    const std::string prefix = "invalid args `";
    // The zero-width row would pass a pure byte count, since 0 × 1 × 4 = 0 matches the empty
    // array, so only the pixel range refuses it. 5000 × 5000 is 25,000,000 pixels, above 1048576,
    // and is reported before the missing bytes are.
    const std::pair<Json, std::string> cases[] = {
        {{{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
         "rgba` for command `plugin:image|new`: expected width × height × 4 = 4 bytes, got 3"},
        {{{"rgba", {1, 2, 3, 4, 5}}, {"width", 1}, {"height", 1}},
         "rgba` for command `plugin:image|new`: expected width × height × 4 = 4 bytes, got 5"},
        {{{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}},
         "rgba` for command `plugin:image|new`: expected an array of bytes (integers 0 to 255)"},
        {{{"rgba", {1, 2, 3, -1}}, {"width", 1}, {"height", 1}},
         "rgba` for command `plugin:image|new`: expected an array of bytes (integers 0 to 255)"},
        {{{"rgba", "AAAA"}, {"width", 1}, {"height", 1}},
         "rgba` for command `plugin:image|new`: invalid type: string, expected an array of bytes"},
        {{{"rgba", Json::array()}, {"width", 0}, {"height", 1}},
         "width` for command `plugin:image|new`: the image must have 1 to 1048576 pixels"},
        {{{"rgba", Json::array()}, {"width", 5000}, {"height", 5000}},
         "height` for command `plugin:image|new`: the image must have 1 to 1048576 pixels"},
        {{{"rgba", {1, 2, 3, 4}}, {"width", -1}, {"height", 1}},
         "width` for command `plugin:image|new`: invalid type: number, expected an unsigned "
         "integer"},
        {{{"rgba", {1, 2, 3, 4}}, {"width", 1}},
         "height` for command `plugin:image|new`: command plugin:image|new missing required key "
         "height"},
    };
    for (const auto& [args, message] : cases)
        EXPECT_EQ(shell.error("plugin:image|new", args), prefix + message);
    // Ids start at 1, so this shows that none of the refused calls stored an image.
    EXPECT_EQ(shell.error("plugin:image|size", {{"rid", 1}}), "resource not found: 1");
}

// The one RGBA size check: exact, and no wrap-around for sizes past what memory can hold.
TEST(Image, RgbaSizeIsExactAndNeverWraps) {
    constexpr std::uint64_t kMax32 = 0xffffffffu;
    const struct {
        std::uint64_t width, height;
        std::optional<std::size_t> bytes;
    } sizes[] = {
        {0, 0, 0},
        {3, 2, 24},
        {65535, 65535, std::size_t{65535} * 65535 * 4},
        {kMax32, kMax32, std::nullopt},             // 2^66 bytes
        {std::uint64_t{1} << 62, 1, std::nullopt},  // the pixel count fits, × 4 does not
        {std::uint64_t{1} << 32, std::uint64_t{1} << 32, std::nullopt},  // the pixel count wraps
    };
    for (const auto& c : sizes)
        EXPECT_EQ(rgba_size(c.width, c.height), c.bytes) << c.width << "x" << c.height;

    const struct {
        Image image;
        bool matches;
    } images[] = {
        {Image{3, 2, test_pixels()}, true},  {Image{2, 3, test_pixels()}, true},
        {Image{3, 3, test_pixels()}, false}, {Image{0, 0, {}}, true},
        {Image{1, 0, {1, 2, 3, 4}}, false},  {Image{0xffffffffu, 0xffffffffu, {}}, false},
    };
    for (const auto& c : images)
        EXPECT_EQ(rgba_matches(c.image), c.matches) << c.image.width << "x" << c.image.height;
}

TEST(Image, DecodesPngFromBytesAndFromAFile) {
    Shell shell = start_shell();
    const auto pixels = test_pixels();
    const auto png = encode_png(pixels, 3, 2);
    // PNG is lossless and the pixels include alpha values below 255, so the decoded bytes must
    // equal the originals exactly, with no premultiplied alpha.
    Json rid = shell.value("plugin:image|from_bytes", {{"bytes", png}});
    EXPECT_EQ(shell.value("plugin:image|size", {{"rid", rid}}),
              (Json{{"width", 3}, {"height", 2}}));
    EXPECT_EQ(shell.value("plugin:image|rgba", {{"rid", rid}}), Json(pixels));

    const test::TempFolder folder("corvala-cmds");
    const auto file = folder / "image.png";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // from_path opens the file.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    Json from_file = shell.value("plugin:image|from_path", {{"path", file.string()}});
    EXPECT_EQ(shell.value("plugin:image|rgba", {{"rid", from_file}}), Json(pixels));
    std::filesystem::remove(file);
    // The three paths are a file just removed, a directory and a device that can be read without
    // end. All are refused as not regular, and for /dev/zero this has to happen before reading,
    // because a read to the end of the file would never finish.
    for (const std::string& path : {file.string(), std::string("/"), std::string("/dev/zero")})
        EXPECT_EQ(shell.error("plugin:image|from_path", {{"path", path}}),
                  "cannot read image file " + path + ": not a regular file");
}

// A JPEG file of one colour, written with libjpeg.
std::vector<std::uint8_t> encode_jpeg(std::uint32_t width, std::uint32_t height,
                                      const std::uint8_t rgb[3]) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error handler must be in place before jpeg_create_compress, which can already report
    // errors through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one with malloc and enlarges it as needed. The caller
    // owns it and must free it.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first, and the quality comes after
    // because jpeg_set_defaults would overwrite it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    // All rows look the same, so one row of width × 3 bytes is written again for each line.
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    std::vector<std::uint8_t> row(width * 3);
    for (std::uint32_t x = 0; x < width; ++x)
        std::copy(rgb, rgb + 3, row.begin() + x * 3);
    while (info.next_scanline < info.image_height) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    // buffer and size hold their final values only once compression is finished, so the copy comes
    // after this call and before the free.
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return bytes;
}

TEST(Image, DecodesJpegAsOpaqueRgba) {
    Shell shell = start_shell();
    const std::uint8_t teal[3] = {8, 145, 178};
    Json rid = shell.value("plugin:image|from_bytes", {{"bytes", encode_jpeg(5, 3, teal)}});
    EXPECT_EQ(shell.value("plugin:image|size", {{"rid", rid}}),
              (Json{{"width", 5}, {"height", 3}}));
    const Json rgba = shell.value("plugin:image|rgba", {{"rid", rid}});
    // 5 × 3 pixels × 4 channels are 60 bytes. The check stops the test on a wrong size, so the
    // loop can read i + 3 without passing the end.
    ASSERT_EQ(rgba.size(), 5u * 3u * 4u);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c)  // lossy: close to the colour written
            EXPECT_NEAR(rgba[i + c].get<int>(), teal[c], 4) << i;
        // JPEG has no alpha, so the decoder supplies it, and the value must be exactly 255 with no
        // tolerance.
        EXPECT_EQ(rgba[i + 3], 255);
    }
}

TEST(Image, DamagedAndUnknownFilesAreErrors) {
    const auto png = encode_png(test_pixels(), 3, 2);
    auto truncated = png;
    // The last 20 bytes are the final 4 of the pixel data, their 4-byte CRC and the 12-byte IEND
    // chunk, so the image data itself is cut short and not just the end marker.
    truncated.resize(png.size() - 20);
    auto bad_header = png;
    bad_header[16] ^= 0xff;  // the width in IHDR, caught by the chunk's CRC
    auto bad_data = png;
    bad_data[bad_data.size() - 20] ^= 0x55;  // inside the compressed pixel data
    // The 8-byte signature alone is enough to choose the PNG decoder, so the error is about an
    // invalid PNG and not an unsupported format.
    const std::vector<std::uint8_t> signature_only(png.begin(), png.begin() + 8);
    using Bytes = std::vector<std::uint8_t>;
    for (const Bytes* bytes :
         std::initializer_list<const Bytes*>{&truncated, &bad_header, &bad_data, &signature_only}) {
        auto decoded = image::decode(*bytes);
        ASSERT_FALSE(decoded);
        EXPECT_TRUE(decoded.error().description().starts_with("invalid PNG image: "))
            << decoded.error().description();
    }
    const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
    // Empty input matches no signature and takes the same path as a GIF, so choosing the format
    // must not read bytes that are not there.
    for (const auto& bytes : {gif, std::vector<std::uint8_t>{}}) {
        auto decoded = image::decode(bytes);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().description(),
                  "unsupported image format: only PNG and JPEG images can be decoded");
    }
    // These bytes start a JPEG and open an APP0 segment that claims 0x10 = 16 bytes, but the data
    // stops after "JF".
    const std::vector<std::uint8_t> jpeg_start = {0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J', 'F'};
    auto jpeg = image::decode(jpeg_start);
    ASSERT_FALSE(jpeg);
    EXPECT_TRUE(jpeg.error().description().starts_with("invalid JPEG image: "))
        << jpeg.error().description();

    Shell shell = start_shell();
    // The same errors reach the page unchanged when decoding is started through a command.
    EXPECT_TRUE(shell.error("plugin:image|from_bytes", {{"bytes", truncated}})
                    .starts_with("invalid PNG image: "));
    EXPECT_EQ(shell.error("plugin:image|from_bytes", {{"bytes", gif}}),
              "unsupported image format: only PNG and JPEG images can be decoded");
    // Nothing was added by the failed calls: the next image gets the first id.
    EXPECT_EQ(
        shell.value("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}), 1);
}

TEST(Image, APngAboveThePixelLimitIsRefusedBeforeDecoding) {
    // A valid header of a 5000x5000 image; the pixel data never comes.
    std::vector<std::uint8_t> pixels(4, 0);
    auto png = encode_png(pixels, 1, 1);
    // Patch the IHDR width and height and recompute its CRC.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    // The signature takes 8 bytes, then the chunk length and type take 4 each, which puts the
    // width at 16 and the height at 20.
    put32(16, 5000);
    put32(20, 5000);
    // The CRC covers the 4 type bytes and 13 data bytes from offset 12, and is stored right after
    // them at 29. It must be computed after both patches; with a stale value the file would be
    // refused as damaged and the size limit would not be reached.
    std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17));  // chunk type and data of IHDR
    put32(29, crc);
    auto decoded = image::decode(png);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().description(), "the image is too large: 5000x5000 pixels");
}

TEST(Resources, BelongToTheWebviewThatMadeThem) {
    Shell shell = start_shell();
    Json mine =
        shell.value("plugin:image|new", {{"rgba", {9, 8, 7, 6}}, {"width", 1}, {"height", 1}});
    // The extra argument names the calling web view; calls without it come from the default one.
    Json theirs = shell.value("plugin:image|new",
                              {{"rgba", {1, 1, 1, 1}}, {"width", 1}, {"height", 1}}, "other");
    const std::string mine_gone = "resource not found: " + mine.dump();
    // An id owned by another web view gets the same answer as an id that does not exist, so the
    // caller cannot tell the two apart.
    for (const std::string command :
         {"plugin:image|rgba", "plugin:image|size", "plugin:resources|close"})
        EXPECT_EQ(shell.error(command, {{"rid", mine}}, "other"), mine_gone) << command;
    EXPECT_EQ(shell.error("plugin:image|rgba", {{"rid", theirs}}),
              "resource not found: " + theirs.dump());
    // A menu item of another web view cannot use this one's image either.
    EXPECT_EQ(
        shell.error("plugin:menu|new", {{"kind", "Icon"}, {"options", {{"icon", mine}}}}, "other"),
        mine_gone);
    // The image is still readable by its owner, so the refused close from the other web view had
    // no effect.
    EXPECT_EQ(shell.value("plugin:image|rgba", {{"rid", mine}}), Json::array({9, 8, 7, 6}));
    EXPECT_EQ(shell.value("plugin:resources|close", {{"rid", theirs}}, "other"), nullptr);
    // Ids must be JSON numbers; the string "1" is refused and not converted.
    EXPECT_EQ(shell.error("plugin:resources|close", {{"rid", "1"}}),
              "invalid args `rid` for command `plugin:resources|close`: invalid type: string, "
              "expected an unsigned integer");
}

// A page holds at most 256 MiB of image pixels: 64 images of the largest size. Closing one or
// the page going makes room again.
TEST(Image, APageHoldsABoundedNumberOfPixelBytes) {
    Shell shell = start_shell();
    const std::vector<std::uint8_t> blank(1024u * 1024u * 4u, 0);
    // Kept as Json so that the byte array is converted once and not for each of the many calls
    // below.
    const Json png = encode_png(blank, 1024, 1024);  // small to send, 4 MiB once decoded
    std::vector<Json> images;
    // 64 images × 4194304 bytes are 268435456, exactly 256 MiB, so the last one must still be
    // accepted: the limit itself is allowed.
    for (int i = 0; i < 64; ++i) {
        images.push_back(shell.value("plugin:image|from_bytes", {{"bytes", png}}));
        ASSERT_TRUE(images.back().is_number_unsigned()) << "image " << i;
    }
    const std::string full =
        "too many image bytes: a page may hold 256 MiB of image pixels; its images hold "
        "268435456 bytes and this one 4194304; close some before creating more";
    EXPECT_EQ(shell.error("plugin:image|from_bytes", {{"bytes", png}}), full);
    // With the limit reached exactly, even a 1x1 image of 4 bytes is too much, and raw pixels
    // count in the same way as decoded files.
    EXPECT_EQ(
        shell.error("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}),
        "too many image bytes: a page may hold 256 MiB of image pixels; its images hold "
        "268435456 bytes and this one 4; close some before creating more");
    // Menus are not images: still fine.
    EXPECT_TRUE(shell.call("plugin:menu|new", {{"kind", "MenuItem"}}).value("ok", false));
    // Another page's share is its own.
    EXPECT_TRUE(shell.value("plugin:image|from_bytes", {{"bytes", png}}, "other").is_number());

    // Closing one image frees 4194304 bytes, room for exactly one more, so the first call after it
    // succeeds and the second is refused again.
    EXPECT_EQ(shell.value("plugin:resources|close", {{"rid", images.front()}}), nullptr);
    EXPECT_TRUE(shell.value("plugin:image|from_bytes", {{"bytes", png}}).is_number());
    EXPECT_EQ(shell.error("plugin:image|from_bytes", {{"bytes", png}}), full);
    // Replacing the page releases its images without a close call for each; otherwise a reload
    // would leave the new page with no room.
    shell.backend().replace_page("main");
    EXPECT_TRUE(shell.value("plugin:image|from_bytes", {{"bytes", png}}).is_number());
}

}  // namespace
}  // namespace corvala::cmdtest
