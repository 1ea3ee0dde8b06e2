// Fuzz target: page calls through the client's whole dispatch on the headless backend: the
// call text, the capability check for the calling window and origin, the argument readers
// and every command of every service. Nothing crashes, and every call that is answered is
// answered with {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
//
// Input: the first byte picks the calling window and origin, the rest is the call text
// ({"cmd": ..., "args": ...}). Dialogs the calls open are answered in turn (a value, then
// an error). The application object is made anew every few thousand inputs so that what
// the calls create stays bounded.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "check.h"
#include "client_app.h"
#include "corvala/settings.h"

using corvala::fuzz::require;

namespace {

constexpr int kCallsPerApp = 4096;

const char* const kOrigins[] = {"https://corvala.app",       "https://www.corvala.app",
                                "https://staff.corvala.app", "https://evil.corvala.app",
                                "http://corvala.app",        "null"};

void check_answer(const std::string& answer) {
    const auto json = nlohmann::json::parse(answer, nullptr, false);
    require(json.is_object() && json.contains("ok") && json["ok"].is_boolean(),
            "an answer that is not {ok, ...}: " + answer.substr(0, 300));
    if (json["ok"].get<bool>()) {
        require(json.contains("value"), "a success without a value: " + answer.substr(0, 300));
    } else {
        require(json.contains("error") && json["error"].is_string(),
                "a failure without an error text: " + answer.substr(0, 300));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<corvala::App> app;
    static int calls = 0;
    static std::size_t answered_async = 0;
    if (!app || ++calls > kCallsPerApp) {
        app.reset();
        app = corvala::fuzz::start_client_app();
        calls = 1;
        answered_async = 0;
    }
    if (size == 0) return 0;
    auto& backend = corvala::fuzz::headless_of(*app);
    const std::uint8_t selector = data[0];
    const std::string origin =
        (selector & 7) < 6 ? kOrigins[selector & 7] : corvala::settings::kLocalOrigin;
    const std::string window = (selector & 8) ? "other" : "main";
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

    if (const auto answer = backend.page_call(window, origin, body)) check_answer(*answer);
    backend.run_posted();
    const auto& pending = backend.async_requests();
    for (; answered_async < pending.size(); ++answered_async) {
        const std::uint64_t id = pending[answered_async];
        if (answered_async % 2 == 0) {
            backend.finish_async(id, corvala::Json(nullptr));
        } else {
            backend.finish_async(id, corvala::make_error("dismissed"));
        }
    }
    backend.run_posted();
    backend.clear_log();
    return 0;
}
