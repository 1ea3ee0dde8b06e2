// An application object built and run on the headless backend: what the client's harness
// (client_harness.h) and the shell's (shell_harness.h) are both made of.
#pragma once

#include <memory>

#include "shell/app.h"
#include "shell/headless/headless.h"

namespace corvala::test {

using headless::HeadlessBackend;

// Makes the headless backend, the recorder that stands in for the desktop.
BackendFactory headless_factory();

// The client's generated context; a test failure, and an empty context, when it cannot be made.
Context test_context();

// An application on the headless backend, or none after a test failure.
struct HeadlessApp {
    std::unique_ptr<App> app;
    HeadlessBackend& backend() const { return static_cast<HeadlessBackend&>(app->backend()); }
};

// `builder` with the headless backend, built on `context`; none after a test failure.
HeadlessApp build_headless(Builder& builder, Context context);

// Runs a built application (its loop must end with 0) and forgets what the backend recorded
// until then, so that a test reads only what it did itself.
void run_headless(const HeadlessApp& built);

}  // namespace corvala::test
