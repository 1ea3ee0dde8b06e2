/*
 * Checks how the client settles on GPU or CPU rendering and how it explains the choice. The
 * command line yields a request, a look into the device folder tells whether a render node exists,
 * and choose() weighs the request against the machine's state to give a path and a reason.
 * Machines are built by hand for the choice, so its results do not depend on the computer running
 * the tests. Recognising a software renderer by its name is tested on its own.
 */
#include "lib/rendering.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temp_folder.h"

namespace corvala::rendering {
namespace {

// Letter case does not matter ("LLVMPIPE" counts), and text may follow the name. "LLVM" alone must
// not match, because the AMD hardware driver's string also contains "LLVM 15.0.6". An empty name
// counts as hardware.
TEST(Rendering, SoftwareRenderersAreMesasRasterisersOnly) {
    struct Case {
        const char* name;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"llvmpipe", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"swrast", true},
        {"LLVMPIPE", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 580 Series (radeonsi, polaris10, LLVM 15.0.6, DRM 3.49)", false},
        {"NV136", false},
        {"virgl (Intel(R) UHD Graphics 620)", false},
        {"radeonsi", false},
        {"iris", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_software_renderer(c.name), c.software) << c.name;
}

TEST(Rendering, TheChoiceFollowsTheMachineUnlessTheUserForcesIt) {
    // The fields are the render node, LIBGL_ALWAYS_SOFTWARE and GALLIUM_DRIVER; an empty string
    // stands for a variable that has no say.
    const Machine gpu{true, "", ""};
    const Machine none{false, "", ""};
    const Machine forced_soft{true, "1", ""};
    const Machine forced_soft_word{true, "true", ""};
    const Machine not_forced{true, "0", ""};
    const Machine gallium_soft{true, "", "llvmpipe"};
    const Machine gallium_hw{true, "", "radeonsi"};
    // An explicit request beats everything: Gpu wins even with no render node or with software
    // forced by the environment. Under Auto, a missing node or either variable leads to the CPU,
    // but "0" does not count as forcing and "radeonsi" is no software driver, so both stay on the
    // GPU.
    struct Case {
        Request request;
        Machine machine;
        Rendering path;
        const char* reason;
    } cases[] = {
        {Request::Auto, gpu, Rendering::Gpu, "GPU rendering"},
        {Request::Auto, none, Rendering::Cpu, "CPU rendering: no GPU render node"},
        {Request::Auto, forced_soft, Rendering::Cpu, "CPU rendering: LIBGL_ALWAYS_SOFTWARE is set"},
        {Request::Auto, forced_soft_word, Rendering::Cpu,
         "CPU rendering: LIBGL_ALWAYS_SOFTWARE is set"},
        {Request::Auto, not_forced, Rendering::Gpu, "GPU rendering"},
        {Request::Auto, gallium_soft, Rendering::Cpu, "CPU rendering: GALLIUM_DRIVER is llvmpipe"},
        {Request::Auto, gallium_hw, Rendering::Gpu, "GPU rendering"},
        {Request::Gpu, none, Rendering::Gpu, "GPU rendering, as --rendering=gpu asks"},
        {Request::Gpu, forced_soft, Rendering::Gpu, "GPU rendering, as --rendering=gpu asks"},
        {Request::Cpu, gpu, Rendering::Cpu, "CPU rendering, as --rendering=cpu asks"},
    };
    for (const Case& c : cases) {
        const Choice choice = choose(c.request, c.machine);
        EXPECT_EQ(choice.path, c.path) << c.reason;
        EXPECT_EQ(choice.reason, c.reason);
    }
}

TEST(Rendering, TheFlagTakesThreeValuesAndTheLastOneCounts) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(request_from_args(Args{"corvala_desktop"}).value(), Request::Auto);
    EXPECT_EQ(request_from_args(Args{"x", "--rendering=cpu"}).value(), Request::Cpu);
    // Later flags replace earlier ones, so cpu followed by gpu gives Gpu.
    EXPECT_EQ(request_from_args(Args{"x", "--rendering=cpu", "--rendering=gpu"}).value(),
              Request::Gpu);
    EXPECT_EQ(request_from_args(Args{"x", "--rendering=auto", "corvala://p/a"}).value(),
              Request::Auto);
    // The program's own name and what follows "--" are no options.
    EXPECT_EQ(request_from_args(Args{"--rendering=cpu"}).value(), Request::Auto);
    // What follows "--" is not even validated: "bogus" there yields Auto and no error.
    EXPECT_EQ(request_from_args(Args{"x", "--", "--rendering=bogus"}).value(), Request::Auto);
    // Values are matched exactly, so an empty value and upper-case "GPU" are errors and do not
    // fall back to Auto.
    for (const char* bad : {"--rendering=", "--rendering=GPU", "--rendering=software"}) {
        const auto r = request_from_args(Args{"x", bad});
        // Must stop here on success, since the next line reads the error.
        ASSERT_FALSE(r) << bad;
        EXPECT_NE(r.error().description().find("--rendering takes auto, gpu or cpu"),
                  std::string::npos)
            << r.error().description();
    }
}

TEST(Rendering, ARenderNodeIsAnyRenderDEntry) {
    const test::TempFolder dri("corvala-dri");
    EXPECT_FALSE(probe(dri.path().c_str()).render_node);  // an empty folder
    // The temporary stream closes at the end of the statement, so the file exists before the next
    // probe. Plain files will do because the entry's name decides.
    std::ofstream(dri.path() / "card0").put('x');         // a display node alone renders nothing
    EXPECT_FALSE(probe(dri.path().c_str()).render_node);
    std::ofstream(dri.path() / "renderD128").put('x');
    EXPECT_TRUE(probe(dri.path().c_str()).render_node);
    // A folder that does not exist gives the same answer as an empty one: no render node, and no
    // failure.
    EXPECT_FALSE(probe((dri.path() / "missing").c_str()).render_node);
}

}  // namespace
}  // namespace corvala::rendering
