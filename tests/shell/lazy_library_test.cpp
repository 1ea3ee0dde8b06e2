#include "shell/lazy_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace corvala {
namespace {

TEST(LazyLibrary, OpensALibraryAndResolvesItsFunctions) {
    auto lib = lazy::open("libc.so.6");
    ASSERT_TRUE(lib) << lib.error().description();
    decltype(&std::strlen) length = nullptr;
    ASSERT_TRUE(lazy::resolve(*lib, "strlen", length));
    EXPECT_EQ(length("four"), 4u);
}

TEST(LazyLibrary, AMissingLibraryOrFunctionIsAnErrorNamingIt) {
    auto missing = lazy::open("libcorvala-no-such-library.so.0");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().description().find("libcorvala-no-such-library.so.0"),
              std::string::npos);

    auto lib = lazy::open("libc.so.6");
    ASSERT_TRUE(lib);
    void (*nothing)() = nullptr;
    auto status = lazy::resolve(*lib, "corvala_no_such_function", nothing);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().description(), "missing function corvala_no_such_function");
    EXPECT_EQ(nothing, nullptr);
}

}  // namespace
}  // namespace corvala
