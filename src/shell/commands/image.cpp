#include "shell/commands/image.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/lazy_library.h"

namespace corvala::image {

namespace {

// libpng and libjpeg are opened on the first decode (see lazy_library.h).
struct PngCalls {
    decltype(&png_image_begin_read_from_memory) begin_read = nullptr;
    decltype(&png_image_finish_read) finish_read = nullptr;
    decltype(&png_image_free) free = nullptr;
};

const Result<PngCalls>& png_calls() {
    static const Result<PngCalls> calls = []() -> Result<PngCalls> {
        auto lib = lazy::open("libpng" CORVALA_STRINGIFY(
            PNG_LIBPNG_VER_DLLNUM) ".so." CORVALA_STRINGIFY(PNG_LIBPNG_VER_SONUM));
        if (!lib) return lib.error();
        PngCalls c;
        for (auto status : {lazy::resolve(*lib, "png_image_begin_read_from_memory", c.begin_read),
                            lazy::resolve(*lib, "png_image_finish_read", c.finish_read),
                            lazy::resolve(*lib, "png_image_free", c.free)})
            if (!status) return status.error();
        return c;
    }();
    return calls;
}

struct JpegCalls {
    decltype(&jpeg_std_error) std_error = nullptr;
    decltype(&jpeg_CreateDecompress) create = nullptr;
    decltype(&jpeg_mem_src) mem_src = nullptr;
    decltype(&jpeg_read_header) read_header = nullptr;
    decltype(&jpeg_start_decompress) start = nullptr;
    decltype(&jpeg_read_scanlines) read_scanlines = nullptr;
    decltype(&jpeg_finish_decompress) finish = nullptr;
    decltype(&jpeg_destroy_decompress) destroy = nullptr;
};

const Result<JpegCalls>& jpeg_calls() {
    static const Result<JpegCalls> calls = []() -> Result<JpegCalls> {
        auto lib = lazy::open("libjpeg.so." CORVALA_STRINGIFY(JPEG_LIB_VERSION));
        if (!lib) return lib.error();
        JpegCalls c;
        for (auto status : {lazy::resolve(*lib, "jpeg_std_error", c.std_error),
                            lazy::resolve(*lib, "jpeg_CreateDecompress", c.create),
                            lazy::resolve(*lib, "jpeg_mem_src", c.mem_src),
                            lazy::resolve(*lib, "jpeg_read_header", c.read_header),
                            lazy::resolve(*lib, "jpeg_start_decompress", c.start),
                            lazy::resolve(*lib, "jpeg_read_scanlines", c.read_scanlines),
                            lazy::resolve(*lib, "jpeg_finish_decompress", c.finish),
                            lazy::resolve(*lib, "jpeg_destroy_decompress", c.destroy)})
            if (!status) return status.error();
        return c;
    }();
    return calls;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> magic) {
    if (bytes.size() < magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), bytes.begin());
}

Status check_dimensions(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return make_error("the image has no pixels");
    if (width * height > kMaxPixels)
        return make_error("the image is too large: " + std::to_string(width) + "x" +
                          std::to_string(height) + " pixels");
    return {};
}

// libpng's simplified API owns the decoder; this frees it on every path.
struct PngImage {
    const PngCalls& png;
    png_image image;
    explicit PngImage(const PngCalls& calls) : png(calls) {
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    ~PngImage() { png.free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

// libjpeg reports fatal errors through error_exit, which must not return: it jumps back to
// decode_jpeg's setjmp with the message kept.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

void jpeg_silence(j_common_ptr, int) {}

}  // namespace

Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
    const auto& calls = png_calls();
    if (!calls) return calls.error();
    PngImage png(*calls);
    if (!calls->begin_read(&png.image, bytes.data(), bytes.size()))
        return make_error(std::string("invalid PNG image: ") + png.image.message);
    if (auto ok = check_dimensions(png.image.width, png.image.height); !ok) return ok.error();
    png.image.format = PNG_FORMAT_RGBA;
    Image out;
    out.width = png.image.width;
    out.height = png.image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(png.image));
    if (!calls->finish_read(&png.image, nullptr, out.rgba.data(), 0, nullptr))
        return make_error(std::string("invalid PNG image: ") + png.image.message);
    return out;
}

namespace {

// The libjpeg calls, with the one setjmp for its error exits. Nothing in this frame owns
// memory, so a jump skips no destructor; the pixels go into the caller's image.
bool read_jpeg(const JpegCalls& jpeg, std::span<const std::uint8_t> bytes, Image& out,
               JpegError& error, std::string& message) {
    jpeg_decompress_struct info;
    info.err = jpeg.std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    error.manager.emit_message = jpeg_silence;
    error.message[0] = '\0';
    if (setjmp(error.jump)) {
        jpeg.destroy(&info);
        message = std::string("invalid JPEG image: ") + error.message;
        return false;
    }
    jpeg.create(&info, JPEG_LIB_VERSION, sizeof info);
    jpeg.mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg.read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_RGBA;
    if (auto ok = check_dimensions(info.image_width, info.image_height); !ok) {
        jpeg.destroy(&info);
        message = ok.error().description();
        return false;
    }
    out.width = info.image_width;
    out.height = info.image_height;
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    jpeg.start(&info);
    const std::size_t stride = static_cast<std::size_t>(out.width) * 4;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.rgba.data() + stride * info.output_scanline;
        jpeg.read_scanlines(&info, &row, 1);
    }
    jpeg.finish(&info);
    jpeg.destroy(&info);
    return true;
}

}  // namespace

Result<Image> decode_jpeg(std::span<const std::uint8_t> bytes) {
    const auto& calls = jpeg_calls();
    if (!calls) return calls.error();
    Image out;
    JpegError error;
    std::string message;
    if (!read_jpeg(*calls, bytes, out, error, message)) return make_error(std::move(message));
    return out;
}

Result<Image> decode(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'})) return decode_png(bytes);
    if (starts_with(bytes, {0xff, 0xd8, 0xff})) return decode_jpeg(bytes);
    return make_error("unsupported image format: only PNG and JPEG images can be decoded");
}

Result<Image> load_file(const std::string& path) {
    // Only regular files: a pipe or a device could block the UI thread or never end.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return make_error("cannot read image file " + path + ": not a regular file");
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return make_error("cannot read image file " + path);
    const std::streamoff size = in.tellg();
    if (size < 0) return make_error("cannot read image file " + path);
    if (static_cast<std::uint64_t>(size) > kMaxFileBytes)
        return make_error("image file too large: " + path);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    if (in.gcount() != size) return make_error("cannot read image file " + path);
    return decode(bytes);
}

}  // namespace corvala::image
