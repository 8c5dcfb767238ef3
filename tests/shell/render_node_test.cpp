/*
 * Checks how a usable GPU is recognised from the entries of a device folder, and which environment
 * variables are set for software drawing when there is none. Temporary folders play the device
 * folder. The variables belong to the whole process, so the second test clears them first and puts
 * the old values back at the end.
 */
#include "shell/render_node.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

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
    // The entries are empty plain files, so the name alone decides: "renderD128" counts, "card0"
    // does not.
    const Case cases[] = {
        {"no device folder", {}, false},
        {"display card only", {"card0", "by-path"}, false},
        {"render node", {"card0", "renderD128"}, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto dri = dir / "dri";
        // The first case leaves the folder itself missing, which must answer false rather than
        // fail.
        if (!c.entries.empty()) std::filesystem::create_directory(dri);
        for (const char* name : c.entries) write_file(dri / name, "");
        EXPECT_EQ(gpu_render_node_usable(dri), c.usable) << c.name;
    }
}

TEST(RenderNode, SoftwareDrawingUsesTheX11PathWithoutACompositorAndKeepsTheUsersChoice) {
    const char* names[] = {"WEBKIT_DISABLE_DMABUF_RENDERER", "GDK_GL"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        // Copied into a string because the pointer from getenv may not outlive the unsetenv below.
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        unsetenv(name);
    }
    TempDir gpu;
    std::filesystem::create_directory(gpu / "dri");
    write_file(gpu / "dri" / "renderD128", "");
    TempDir none;

    // The first argument says whether the screen is composited. Of the three calls here, only the
    // one with neither compositor nor render node sets the variables.
    prepare_renderer_environment(false, gpu / "dri");
    for (const char* name : names) EXPECT_EQ(std::getenv(name), nullptr) << name;

    // Software drawing on a composited screen keeps the buffer-sharing renderer and GTK's GL.
    prepare_renderer_environment(true, none / "dri");
    for (const char* name : names) EXPECT_EQ(std::getenv(name), nullptr) << name;

    prepare_renderer_environment(false, none / "dri");
    ASSERT_NE(std::getenv(names[0]), nullptr);
    EXPECT_STREQ(std::getenv(names[0]), "1");
    ASSERT_NE(std::getenv(names[1]), nullptr);
    EXPECT_STREQ(std::getenv(names[1]), "disable");

    // Values already present must survive the same call that set both variables above.
    setenv(names[0], "0", 1);
    setenv(names[1], "always", 1);
    prepare_renderer_environment(false, none / "dri");
    EXPECT_STREQ(std::getenv(names[0]), "0");
    EXPECT_STREQ(std::getenv(names[1]), "always");

    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i])
            setenv(names[i], saved[i]->c_str(), 1);
        else
            unsetenv(names[i]);
    }
}
