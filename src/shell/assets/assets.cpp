#include "shell/assets/assets.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace corvala::assets {
namespace {

constexpr std::uint8_t kIndexHtml[] = {
#include "index_html_br.inc"
};

constexpr std::array<Asset, 1> kTable = {{
    {"/index.html", "text/html", std::span<const std::uint8_t>(kIndexHtml)},
}};

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::span<const Asset> table() {
    return kTable;
}

Result<std::string> decompress(std::span<const std::uint8_t> compressed) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return make_error("brotli: cannot create decoder");

    std::string out;
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    std::array<std::uint8_t, 16384> chunk;
    for (;;) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (available_in != 0) return make_error("brotli: trailing bytes after stream");
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                return make_error("brotli: truncated stream");
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return make_error(
                    std::string("brotli: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
        }
    }
}

Result<std::string> load(std::string_view path) {
    for (const Asset& asset : kTable) {
        if (asset.path == path) return decompress(asset.compressed);
    }
    return make_error("not found: " + std::string(path));
}

namespace {

std::string_view page_name(Page which) {
    switch (which) {
        case Page::Loading:
            return "loading";
        case Page::Offline:
            return "offline";
        case Page::NotFound:
            return "not-found";
        case Page::Unavailable:
            return "unavailable";
        case Page::Certificate:
            return "certificate";
        case Page::Insecure:
            return "insecure";
        case Page::Crashed:
            return "crashed";
    }
    return "loading";
}

// `text` as the value of a double-quoted attribute.
std::string attribute_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

Result<std::string> page(Page which, std::string_view detail) {
    auto doc = load("/index.html");
    if (!doc) return doc;
    constexpr std::string_view kMarker = "data-page=\"loading\"";
    const auto at = doc->find(kMarker);
    if (at == std::string::npos) return make_error("the loading page has no data-page marker");
    std::string mark = "data-page=\"" + std::string(page_name(which)) + "\"";
    if (!detail.empty()) mark += " data-detail=\"" + attribute_text(detail) + "\"";
    doc->replace(at, kMarker.size(), mark);
    return doc;
}

}  // namespace corvala::assets
