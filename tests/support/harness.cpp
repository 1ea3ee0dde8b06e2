#include "harness.h"

#include <gtest/gtest.h>

#include "lib/app.h"

namespace corvala::test {

BackendFactory headless_factory() {
    return [] { return Result<std::unique_ptr<Backend>>(std::make_unique<HeadlessBackend>()); };
}

Context test_context() {
    auto context = generate_context();
    if (!context) {
        ADD_FAILURE() << context.error().description();
        return {};
    }
    return std::move(context.value());
}

HeadlessApp build_headless(Builder& builder, Context context) {
    auto app = builder.backend(headless_factory()).build(std::move(context));
    if (!app) {
        ADD_FAILURE() << app.error().description();
        return {};
    }
    return HeadlessApp{std::move(app.value())};
}

void run_headless(const HeadlessApp& built) {
    if (!built.app) return;
    EXPECT_EQ(built.app->run(), 0);
    built.backend().clear_log();
}

}  // namespace corvala::test
