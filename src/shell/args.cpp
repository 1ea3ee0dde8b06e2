#include "shell/args.h"

namespace corvala {

Error invalid_arg(const Invoke& invoke, std::string_view name, std::string_view reason) {
    std::string message = "invalid args `";
    message.append(name).append("` for command `").append(invoke.command()).append("`: ");
    message.append(reason);
    return make_error(std::move(message));
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return std::string("invalid type: ")
        .append(value.type_name())
        .append(", expected ")
        .append(expected);
}

Result<const Json*> required_arg(const Invoke& invoke, std::string_view name) {
    const Json& args = invoke.args();
    auto it = args.is_object() ? args.find(name) : args.end();
    if (!args.is_object() || it == args.end())
        return invalid_arg(
            invoke, name,
            "command " + invoke.command() + " missing required key " + std::string(name));
    return &*it;
}

const Json* optional_arg(const Invoke& invoke, std::string_view name) {
    const Json& args = invoke.args();
    if (!args.is_object()) return nullptr;
    auto it = args.find(name);
    if (it == args.end() || it->is_null()) return nullptr;
    return &*it;
}

Result<std::string> string_arg(const Invoke& invoke, std::string_view name) {
    auto value = required_arg(invoke, name);
    if (!value) return value.error();
    if (!(*value)->is_string()) return invalid_arg(invoke, name, invalid_type(**value, "a string"));
    return (*value)->get<std::string>();
}

Result<bool> bool_arg(const Invoke& invoke, std::string_view name) {
    auto value = required_arg(invoke, name);
    if (!value) return value.error();
    if (!(*value)->is_boolean())
        return invalid_arg(invoke, name, invalid_type(**value, "a boolean"));
    return (*value)->get<bool>();
}

Result<double> number_arg(const Invoke& invoke, std::string_view name) {
    auto value = required_arg(invoke, name);
    if (!value) return value.error();
    if (!(*value)->is_number()) return invalid_arg(invoke, name, invalid_type(**value, "a number"));
    return (*value)->get<double>();
}

Result<std::uint64_t> unsigned_arg(const Invoke& invoke, std::string_view name) {
    auto value = required_arg(invoke, name);
    if (!value) return value.error();
    if (!(*value)->is_number_unsigned())
        return invalid_arg(invoke, name, invalid_type(**value, "an unsigned integer"));
    return (*value)->get<std::uint64_t>();
}

Result<std::optional<std::string>> optional_string_in(const Invoke& invoke, const Json& object,
                                                      std::string_view key,
                                                      std::string_view where) {
    if (!object.is_object()) return std::optional<std::string>{};
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return invalid_arg(invoke, where, invalid_type(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::optional<bool>> optional_bool_in(const Invoke& invoke, const Json& object,
                                             std::string_view key, std::string_view where) {
    if (!object.is_object()) return std::optional<bool>{};
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<bool>{};
    if (!it->is_boolean()) return invalid_arg(invoke, where, invalid_type(*it, "a boolean"));
    return std::optional<bool>(it->get<bool>());
}

Result<std::optional<std::string>> optional_string_arg(const Invoke& invoke,
                                                       std::string_view name) {
    return optional_string_in(invoke, invoke.args(), name, name);
}

Result<std::optional<bool>> optional_bool_arg(const Invoke& invoke, std::string_view name) {
    return optional_bool_in(invoke, invoke.args(), name, name);
}

Result<std::string> window_label_arg(const Invoke& invoke) {
    auto label = optional_string_arg(invoke, "label");
    if (!label) return label.error();
    return label->value_or(invoke.window_label());
}

}  // namespace corvala
