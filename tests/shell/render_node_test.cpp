#include "shell/render_node.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

using namespace zx;
using zx::test::TempDir;
using zx::test::write_file;

TEST(RenderNode, OnlyARenderNodeCounts) {
    struct Case {
        const char* name;
        std::vector<const char*> entries;
        bool usable;
    };
    const Case cases[] = {
        {"no device folder", {}, false},
        {"display card only", {"card0", "by-path"}, false},
        {"render node", {"card0", "renderD128"}, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto dri = dir / "dri";
        if (!c.entries.empty()) std::filesystem::create_directory(dri);
        for (const char* name : c.entries) write_file(dri / name, "");
        EXPECT_EQ(gpu_render_node_usable(dri), c.usable) << c.name;
    }
}

TEST(RenderNode, SoftwareDrawingUsesTheX11PathWithoutACompositorAndKeepsTheUsersChoice) {
    const char* name = "WEBKIT_DISABLE_DMABUF_RENDERER";
    const char* saved = std::getenv(name);
    const std::string before = saved ? saved : "";
    TempDir gpu;
    std::filesystem::create_directory(gpu / "dri");
    write_file(gpu / "dri" / "renderD128", "");

    unsetenv(name);
    prepare_renderer_environment(false, gpu / "dri");
    EXPECT_EQ(std::getenv(name), nullptr);

    // Software drawing on a composited screen keeps the buffer-sharing renderer.
    TempDir none;
    prepare_renderer_environment(true, none / "dri");
    EXPECT_EQ(std::getenv(name), nullptr);

    prepare_renderer_environment(false, none / "dri");
    ASSERT_NE(std::getenv(name), nullptr);
    EXPECT_STREQ(std::getenv(name), "1");

    setenv(name, "0", 1);
    prepare_renderer_environment(false, none / "dri");
    EXPECT_STREQ(std::getenv(name), "0");

    if (saved)
        setenv(name, before.c_str(), 1);
    else
        unsetenv(name);
}
