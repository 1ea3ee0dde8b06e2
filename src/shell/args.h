// Reading the arguments of a page call. Every failure is a value whose description has the
// form "invalid args `<name>` for command `<command>`: <reason>", ready to reject the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/json.h"
#include "shell/result.h"

namespace corvala {

Error invalid_arg(const Invoke& invoke, std::string_view name, std::string_view reason);

// The argument `name`, or an error when it is absent.
Result<const Json*> required_arg(const Invoke& invoke, std::string_view name);
// The argument `name`, or nullptr when it is absent or null.
const Json* optional_arg(const Invoke& invoke, std::string_view name);

Result<std::string> string_arg(const Invoke& invoke, std::string_view name);
Result<bool> bool_arg(const Invoke& invoke, std::string_view name);
Result<double> number_arg(const Invoke& invoke, std::string_view name);
Result<std::uint64_t> unsigned_arg(const Invoke& invoke, std::string_view name);
Result<std::optional<std::string>> optional_string_arg(const Invoke& invoke, std::string_view name);
Result<std::optional<bool>> optional_bool_arg(const Invoke& invoke, std::string_view name);

// The same checks on a member of a nested object (`where` names it in the message, e.g.
// "options.text").
Result<std::optional<std::string>> optional_string_in(const Invoke& invoke, const Json& object,
                                                      std::string_view key, std::string_view where);
Result<std::optional<bool>> optional_bool_in(const Invoke& invoke, const Json& object,
                                             std::string_view key, std::string_view where);

// The window a window command addresses: {"label": <text>}, or the calling window when the
// label is absent or null.
Result<std::string> window_label_arg(const Invoke& invoke);

// "invalid type: <type>, expected <what>"
std::string invalid_type(const Json& value, std::string_view expected);

// The array argument `name` (`expected` says what it must be: "an array of strings"), each
// element read by `element`: a Result<T> whose error describes what is wrong with it.
template <class T, class Element>
Result<std::vector<T>> array_arg(const Invoke& invoke, std::string_view name,
                                 std::string_view expected, Element element) {
    auto value = required_arg(invoke, name);
    if (!value) return value.error();
    if (!(*value)->is_array()) return invalid_arg(invoke, name, invalid_type(**value, expected));
    std::vector<T> out;
    out.reserve((*value)->size());
    for (const Json& item : **value) {
        Result<T> one = element(item);
        if (!one) return invalid_arg(invoke, name, one.error().description());
        out.push_back(std::move(one.value()));
    }
    return out;
}

// Answers a call with a result: its value through `to_json`, its error as the rejection.
template <class T, class F>
void answer(Invoke& invoke, Result<T> result, F to_json) {
    if (!result) return invoke.reject(result.error().description());
    invoke.resolve(to_json(result.value()));
}

inline void answer(Invoke& invoke, const Status& status) {
    if (!status) return invoke.reject(status.error().description());
    invoke.resolve(nullptr);
}

}  // namespace corvala
