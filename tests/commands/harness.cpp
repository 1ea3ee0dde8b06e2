#include "harness.h"

#include <stdlib.h>

#include "lib/app.h"
#include "shell/json_text.h"

namespace corvala::cmdtest {

namespace {

Json answer_of(App& app, PageRequest request) {
    auto answer = std::make_shared<std::optional<std::string>>();
    request.respond = [answer](std::string json) { *answer = std::move(json); };
    const std::string start = request.body.substr(0, 200);
    app.on_page_request(std::move(request));
    if (!*answer) {
        ADD_FAILURE() << "no answer to " << start;
        return nullptr;
    }
    return Json::parse(**answer);
}

}  // namespace

Json Shell::call(const std::string& command, const Json& args, const std::string& webview,
                 const std::string& origin) const {
    return answer_of(
        *app,
        PageRequest{
            "main", webview, origin, to_json_text(Json{{"cmd", command}, {"args", args}}), {}});
}

Json Shell::call_raw(std::string body) const {
    return answer_of(*app, PageRequest{"main", "main", kRemote, std::move(body), {}});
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

Shell start_shell(const std::function<void(Context&)>& adjust) {
    auto context = generate_context();
    if (!context) {
        ADD_FAILURE() << context.error().description();
        return {};
    }
    if (adjust) adjust(context.value());
    Builder builder;
    builder.backend(
        [] { return Result<std::unique_ptr<Backend>>(std::make_unique<HeadlessBackend>()); });
    auto app = builder.build(std::move(context.value()));
    if (!app) {
        ADD_FAILURE() << app.error().description();
        return {};
    }
    Shell shell{std::move(app.value())};
    EXPECT_EQ(shell.app->run(), 0);
    shell.backend().clear_log();
    return shell;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) saved_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (saved_)
        setenv(name_.c_str(), saved_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace corvala::cmdtest
