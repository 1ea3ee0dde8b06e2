// The shell's application object on the headless backend, with the real capability and the
// client's window configuration, called the way a page calls it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "harness.h"
#include "shell/app.h"

namespace corvala::cmdtest {

using test::HeadlessBackend;

inline const std::string kRemote = "https://corvala.app";

struct Shell : test::HeadlessApp {
    // The generation of the page a web view shows now (the calls below come from it).
    PageGeneration page(const std::string& webview) const;
    // The answer to one page call: {"ok": true, "value": ...} or {"ok": false, "error": ...}.
    Json call(const std::string& command, const Json& args = Json::object(),
              const std::string& webview = "main", const std::string& origin = kRemote) const;
    // The answer to a request body exactly as given, from the remote page in "main".
    Json call_raw(std::string body) const;
    // The value of a call that must succeed (a test failure otherwise).
    Json value(const std::string& command, const Json& args = Json::object(),
               const std::string& webview = "main") const;
    // The error of a call that must fail (a test failure otherwise).
    std::string error(const std::string& command, const Json& args = Json::object(),
                      const std::string& webview = "main") const;
};

// One event delivery the backend evaluated in a page ("eval <label> <script>" in its log):
// the page handler, the event's name and listener id, and the payload as the page reads it.
struct Delivery {
    std::uint64_t handler = 0;
    std::string event;
    std::uint64_t id = 0;
    Json payload;
};
std::optional<Delivery> delivery_of(const std::string& eval_line);

// Built and run: the configured windows exist. `adjust` may change the context first.
Shell start_shell(const std::function<void(Context&)>& adjust = {});

}  // namespace corvala::cmdtest
