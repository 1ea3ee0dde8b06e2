// A fresh folder of one test's own under the temporary directory, removed with what it holds
// at the end.
#pragma once

#include <filesystem>
#include <string>

namespace corvala::test {

class TempFolder {
  public:
    // <temporary directory>/<prefix>-XXXXXX; std::system_error when it cannot be made (a test
    // failure where GoogleTest runs the test).
    explicit TempFolder(const std::string& prefix = "corvala-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const {
        return path_ / child;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace corvala::test
