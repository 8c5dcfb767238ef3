// The real program installs ffmpeg from an archive served on loopback (made from Debian's
// ffmpeg), named to the test program by its address and digest, and then reports it installed.

#include <gtest/gtest.h>

#include "e2e/e2e_app.h"
#include "fakes/ffmpeg_archive.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

using namespace zx::e2e;
namespace fs = std::filesystem;

TEST(FfmpegE2e, DownloadThroughThePageInstallsARunnableFfmpeg) {
    zx::test::TempDir dir;
    std::string error;
    auto archive = zx::test::make_debian_ffmpeg_archive(dir / "ffmpeg.zip", &error);
    ASSERT_TRUE(archive) << error;
    zx::test::TestServer server;
    const std::string url = zx::test::serve_ffmpeg_archive(server, *archive);

    AppOptions options;
    options.env = {{"ZX_TEST_FFMPEG_URL", url}, {"ZX_TEST_FFMPEG_SHA256", archive->sha256}};
    auto app = E2eApp::start(options);
    ASSERT_TRUE(app) << app.error();
    auto& a = **app;

    auto before = a.eval("return await window.__ZEPHYRIX__.invoke('ffmpeg_status')");
    ASSERT_TRUE(before) << before.error();
    EXPECT_FALSE((*before)["installed"].get<bool>());

    // As the installation dialog does: listen to the progress, then start the download.
    auto run = a.eval(R"(
        const phases = [];
        await window.__ZEPHYRIX__.listen('ffmpeg-download-progress', (e) => phases.push(e.payload.phase));
        const answer = await window.__ZEPHYRIX__.invoke('ffmpeg_download');
        const status = await window.__ZEPHYRIX__.invoke('ffmpeg_status');
        // The last event may reach the page just after the answer.
        for (let i = 0; i < 400 && phases[phases.length - 1] !== 'done'; i++)
            await new Promise((resolve) => setTimeout(resolve, 25));
        return { answer, status, phases };
    )");
    ASSERT_TRUE(run) << run.error() << "\n" << a.log();
    const auto& status = (*run)["status"];
    EXPECT_TRUE(status["installed"].get<bool>()) << run->dump();
    EXPECT_FALSE(status["downloadInProgress"].get<bool>());
    EXPECT_EQ((*run)["answer"]["exePath"], status["exePath"]);
    EXPECT_TRUE((*run)["answer"]["installed"].get<bool>());
    const auto& phases = (*run)["phases"];
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), "download");
    EXPECT_EQ(phases.back(), "done") << phases.dump();
    EXPECT_EQ(server.request_count(), 1u);

    const fs::path exe = status["exePath"].get<std::string>();
    EXPECT_EQ(exe.parent_path().parent_path().parent_path().parent_path(), a.data_dir() / "bin");
    EXPECT_EQ(std::system(("'" + exe.string() + "' -hide_banner -version >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(a.quit(0), 0);
}
