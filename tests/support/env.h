// An environment variable set (or unset) for one scope, then put back as it was.
#pragma once

#include <optional>
#include <string>

namespace corvala::test {

// Sets `name` to `value`, or unsets it for nothing; the destructor restores the old value.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace corvala::test
