// Errors as values: every fallible operation returns a Result<T> (or Status for no value),
// holding either the value or an Error with a printable description.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace corvala {

struct Error {
    std::string message;
    // Non-zero for a condition of the machine rather than a fault of the client (no display):
    // when it stops the start, the process prints the message and exits with this status
    // instead of aborting.
    int exit_status = 0;
    const std::string& description() const { return message; }
};

inline Error make_error(std::string message) {
    return Error{std::move(message)};
}

inline Error make_exit_error(std::string message, int exit_status) {
    return Error{std::move(message), exit_status};
}

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const Error& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Error& error() const { return error_; }

  private:
    Error error_;
    bool ok_ = true;
};

using Status = Result<void>;

}  // namespace corvala
