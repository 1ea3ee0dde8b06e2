// Page calls as the page bridge sends them: percent-encoded JSON text {"cmd": <text>,
// "args": <object>}, read into a command and its arguments.
//
// Small calls are read on the UI thread as they arrive. Larger ones (page images: a
// 1024 x 1024 RGBA image is about 16 MiB of call text) are read on one parser thread, in
// arrival order, and come back to the UI thread as read calls.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "shell/json.h"
#include "shell/result.h"

namespace corvala {

// The longest call text heard: the biggest call a product page makes is an image of the
// largest size pages may create (1024 x 1024 pixels), 16.8 MiB of text at most as an array of
// bytes; anything longer is refused before it is read.
inline constexpr std::size_t kMaxPageCallText = 20u * 1024 * 1024;
// Calls up to this length are read on the UI thread (well under a millisecond).
inline constexpr std::size_t kInlinePageCallText = 64u * 1024;

struct PageCall {
    std::string command;
    Json args;  // an object
};

// The call text as the bridge writes it: every byte outside printable ASCII, and "%",
// percent-encoded.
std::string encode_page_call(std::string_view json_text);

// Decodes and reads call text. Errors say what is wrong: too long, nested too deeply, not
// valid Unicode (a lone surrogate, bytes that are not UTF-8), not JSON, not an object, or a
// "cmd" or "args" of the wrong type.
Result<PageCall> read_page_call(std::string_view text);

// One thread reading call texts in the order given. `done` runs on the reader's thread with
// each call's id and result; the owner hands it on to its UI thread. The same thread frees
// the arguments of long calls once they are done with: freeing millions of JSON values takes
// as long as reading them. The destructor waits for the job at hand and drops the others.
class PageCallReader {
  public:
    using Done = std::function<void(std::uint64_t id, Result<PageCall> call)>;
    explicit PageCallReader(Done done);
    PageCallReader(const PageCallReader&) = delete;
    PageCallReader& operator=(const PageCallReader&) = delete;
    ~PageCallReader();

    void read(std::uint64_t id, std::string text);
    void discard(Json value);

  private:
    void run();

    Done done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::uint64_t, std::string>> queue_;
    std::deque<Json> discards_;
    bool stopping_ = false;
    std::thread thread_;  // last: started once the fields above exist
};

}  // namespace corvala
