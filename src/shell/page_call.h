// Page calls as the page bridge sends them: percent-encoded JSON text {"cmd": <text>,
// "args": <object>}, read into a command and its arguments.
//
// Small calls are read on the UI thread as they arrive. Larger ones (page images: a
// 1024 x 1024 RGBA image is about 16 MiB of call text) are read on the application's worker
// thread, in arrival order, and come back to the UI thread as read calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/json.h"
#include "shell/result.h"

namespace corvala {

// The longest call text heard: the biggest call a product page makes is an image of the
// largest size pages may create (1024 x 1024 pixels), 16.8 MiB of text at most as an array of
// bytes; anything longer is refused before it is read.
inline constexpr std::size_t kMaxPageCallText = 20u * 1024 * 1024;
// Calls up to this length are read on the UI thread (well under a millisecond).
inline constexpr std::size_t kInlinePageCallText = 64u * 1024;
// Longer calls are read one after the other; at most this much of their text waits at once
// (each costs a few times its length while it is read). One more is refused: the page bridge
// holds a long call back until the ones before it are answered, so only pages that bypass it
// meet the bound.
inline constexpr std::size_t kMaxPageCallTextInFlight = kMaxPageCallText;

// Calls longer than this travel in pieces of at most this length, one request each, every
// one sent once the one before it is answered: the engine copies a request's call header on
// the UI thread, a few milliseconds per MiB, so a piece holds it some 20 ms where a whole
// image call would hold it a tenth of a second. Pieces of 1 or 2 MiB, ten or twenty to a
// call, held it less on an idle machine but up to 0.6 s on a busy one, while the engine's
// message receiver and the UI thread took turns over each piece (bench/pagecall).
inline constexpr std::size_t kPageCallPiece = 4u << 20;

// Answers up to this many values (a string counts one per 16 bytes) are written on the UI
// thread; bigger ones (an image's pixels) on the worker.
inline constexpr std::size_t kInlinePageAnswerValues = 16u * 1024;

struct PageCall {
    std::string command;
    Json args;  // an object
};

// Where a piece of a long call belongs, as the bridge names it beside the piece's text:
// "ID OFFSET LENGTH", the call's number in its page, where the piece starts in the call text
// and the length of the whole text, in decimal.
struct CallPiece {
    std::uint64_t call = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
};
Result<CallPiece> read_call_piece(std::string_view text);

// The error for call text longer than kMaxPageCallText.
Error page_call_too_large();

// The call text as the bridge writes it: every byte outside printable ASCII, and "%",
// percent-encoded.
std::string encode_page_call(std::string_view json_text);

// Decodes and reads call text. Errors say what is wrong: too long, nested too deeply, not
// valid Unicode (a lone surrogate, bytes that are not UTF-8), not JSON, not one JSON value
// (a NUL byte, more text after it), not an object, or a "cmd" or "args" of the wrong type.
// The text is decoded in its own storage.
Result<PageCall> read_page_call(std::string text);

// Whether `value` holds more than `limit` values, strings counted one per 16 bytes. Looks at
// no more than about `limit` of them.
bool larger_than(const Json& value, std::size_t limit);

}  // namespace corvala
