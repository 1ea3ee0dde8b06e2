#include "shell_harness.h"

#include "shell/commands/commands.h"
#include "shell/json_text.h"

namespace corvala::cmdtest {

namespace {

// A long call is read off the UI thread: its answer comes through the backend's posted tasks.
Json answer_of(const Shell& shell, PageRequest request) {
    auto answer = std::make_shared<std::optional<std::string>>();
    request.respond = [answer](std::string json) { *answer = std::move(json); };
    const std::string start = request.body.substr(0, 200);
    shell.app->on_page_request(std::move(request));
    while (!*answer && shell.backend().wait_posted(std::chrono::seconds(30))) {
    }
    if (!*answer) {
        ADD_FAILURE() << "no answer to " << start;
        return nullptr;
    }
    return Json::parse(**answer);
}

}  // namespace

PageGeneration Shell::page(const std::string& webview) const {
    const headless::WindowState* state = backend().window(webview);
    return state ? state->page : 0;
}

Json Shell::call(const std::string& command, const Json& args, const std::string& webview,
                 const std::string& origin) const {
    return answer_of(
        *this, PageRequest{"main",
                           webview,
                           origin,
                           origin,
                           encode_page_call(to_json_text(Json{{"cmd", command}, {"args", args}})),
                           {},
                           page(webview)});
}

Json Shell::call_raw(std::string body) const {
    return answer_of(
        *this,
        PageRequest{"main", "main", kRemote, kRemote, encode_page_call(body), {}, page("main")});
}

Json Shell::value(const std::string& command, const Json& args, const std::string& webview) const {
    Json answer = call(command, args, webview);
    if (answer.value("ok", false)) return answer["value"];
    ADD_FAILURE() << command << " " << args.dump() << " failed: " << answer.dump();
    return nullptr;
}

std::string Shell::error(const std::string& command, const Json& args,
                         const std::string& webview) const {
    Json answer = call(command, args, webview);
    if (answer.value("ok", true) || !answer["error"].is_string()) {
        ADD_FAILURE() << command << " " << args.dump() << " did not fail: " << answer.dump();
        return {};
    }
    return answer["error"].get<std::string>();
}

std::optional<Delivery> delivery_of(const std::string& eval_line) {
    const std::string call = "window.__CORVALA__&&window.__CORVALA__.__deliver(";
    const auto at = eval_line.find(call);
    if (at == std::string::npos || !eval_line.ends_with(")")) return std::nullopt;
    // The arguments are JSON values: a number, a string, a number and the payload's JSON text.
    const std::string args =
        eval_line.substr(at + call.size(), eval_line.size() - at - call.size() - 1);
    Json list = Json::parse("[" + args + "]", nullptr, false);
    if (!list.is_array() || list.size() != 4 || !list[0].is_number_unsigned() ||
        !list[1].is_string() || !list[2].is_number_unsigned() || !list[3].is_string())
        return std::nullopt;
    Json payload = Json::parse(list[3].get<std::string>(), nullptr, false);
    if (payload.is_discarded()) return std::nullopt;
    return Delivery{list[0].get<std::uint64_t>(), list[1].get<std::string>(),
                    list[2].get<std::uint64_t>(), std::move(payload)};
}

Shell start_shell(const std::function<void(Context&)>& adjust) {
    Context context = test::test_context();
    if (adjust) adjust(context);
    Builder builder;
    builder.plugin(commands::core());
    Shell shell{test::build_headless(builder, std::move(context))};
    test::run_headless(shell);
    return shell;
}

}  // namespace corvala::cmdtest
