// url_parse: reads JSON Lines {"input": "...", "base": "..." | null} on stdin and writes one
// JSON line per input: {"failure": true}, or the URL's eleven getters. A malformed line gives
// {"failure": true, "error": "..."} and the tool goes on with the next one.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace {

using nlohmann::ordered_json;

ordered_json failure(const std::string& error = "") {
    ordered_json out;
    out["failure"] = true;
    if (!error.empty()) out["error"] = error;
    return out;
}

ordered_json describe(const corvala::url::Url& url) {
    ordered_json out;
    out["href"] = url.href();
    out["origin"] = url.origin();
    out["protocol"] = url.protocol();
    out["username"] = url.username();
    out["password"] = url.password();
    out["host"] = url.host();
    out["hostname"] = url.hostname();
    out["port"] = url.port();
    out["pathname"] = url.pathname();
    out["search"] = url.search();
    out["hash"] = url.hash();
    return out;
}

ordered_json handle_line(const std::string& line) {
    const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_discarded()) return failure("the line is not JSON");
    if (!request.is_object()) return failure("the line is not a JSON object");
    const auto input = request.find("input");
    if (input == request.end() || !input->is_string()) {
        return failure("\"input\" is missing or not a string");
    }
    const auto base = request.find("base");
    if (base != request.end() && !base->is_null() && !base->is_string()) {
        return failure("\"base\" is neither a string nor null");
    }

    const std::string& text = input->get_ref<const std::string&>();
    const auto url =
        base != request.end() && base->is_string()
            ? corvala::url::parse(text, std::string_view(base->get_ref<const std::string&>()))
            : corvala::url::parse(text);
    return url ? describe(*url) : failure();
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        ordered_json out;
        try {
            out = handle_line(line);
        } catch (const std::exception& e) {
            out = failure(e.what());
        }
        std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    std::cout.flush();
    return 0;
}
