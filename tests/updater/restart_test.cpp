// The whole update as a user lives it, with real processes: the installed program finds the
// offer on a loopback update server, downloads it with progress, verifies and installs it, and
// restarts into the new version, which takes the single-instance claim itself. A tampered
// package is refused and the program keeps running.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_server.h"
#include "updater/release_kit.h"
#include "updater/updater.h"
#include "util/json.h"

using namespace zx;
using namespace zx::test;
namespace fs = std::filesystem;

namespace {

// Members are initialised in declaration order, so the folder must stay first: the key and both
// paths are built from it. Destruction runs in reverse, which ends the server before the folder
// goes.
struct RestartFixture {
    TempDir dir;
    TestServer server;
    ReleaseKey key = make_release_key(dir / "keys");
    fs::path install = dir / "install";
    fs::path state = dir / "state";
    std::string old_program = read_file(ZX_FAKE_APP_OLD);
    std::string new_program = read_file(ZX_FAKE_APP_NEW);
    std::string package;

    RestartFixture() {
        fs::create_directories(install);
        fs::create_directories(state);
        write_file(install / "zephyrix-desktop", old_program);
        // The program was written as plain data and needs the execute permission before it can be
        // spawned.
        fs::permissions(install / "zephyrix-desktop", fs::perms::owner_all);
        make_package(dir / "update.zip", {{"zephyrix-desktop", new_program, 0755}});
        package = read_file(dir / "update.zip");
        // The signature is made once, over the genuine package. Serving other bytes later leaves
        // the manifest as it is, which is what makes them count as tampered.
        server.route("/latest.json",
                     TestResponse{.body = release_manifest("0.1.11", server.base_url() + "/update.zip",
                                                           base64(sign_release(key, dir / "update.zip")))});
        serve(package);
    }
    void serve(const std::string& bytes) {
        server.route("/update.zip", TestResponse{.body = bytes, .chunk_size = 1 << 20});
    }

    // Waits only for the process it starts. The version started by the restart is another process
    // and may still be running on return, so its results must be awaited through the log.
    int run_installed_program() {
        setenv("ZX_FAKE_ENDPOINT", (server.base_url() + "/latest.json").c_str(), 1);
        setenv("ZX_FAKE_PUBKEY", key.public_base64.c_str(), 1);
        setenv("ZX_FAKE_STATE", state.c_str(), 1);
        return run_program({(install / "zephyrix-desktop").string()}, dir / "output");
    }
    std::string log() const { return read_file(state / "log"); }
    bool wait_for_log(const std::string& text) const {
        // 3000 rounds of 10 ms give the new process at least 30 seconds before the wait fails.
        for (int i = 0; i < 3000; ++i) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        // Without a final newline, nl is npos and the count is still larger than what remains, so
        // substr stops at the end of the text.
        auto line = text.substr(start, nl - start);
        if (line.starts_with(prefix)) out.push_back(line);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

}  // namespace

TEST(UpdateRestart, OfferDownloadInstallAndRestartIntoTheNewVersion) {
    RestartFixture f;
    // Exit code 0 alone proves little: the program also returns it when the check fails or finds
    // no update. The log steps below show that the update took place.
    EXPECT_EQ(f.run_installed_program(), 0) << read_file(f.dir / "output") << f.log();
    // The new version runs from the install folder, holds the claim (it did not hand over) and
    // finds nothing newer than itself.
    ASSERT_TRUE(f.wait_for_log("no update 0.1.11")) << f.log();
    auto log = f.log();
    // The old version's "exit" line is left out because the two processes run side by side at that
    // point, so it may land before or after "no update 0.1.11".
    auto order = {"started 0.1.10",  "offer 0.1.11",   "progress channel-1", "installed",
                  "released 0.1.10", "started 0.1.11", "no update 0.1.11"};
    size_t at = 0;
    for (const char* step : order) {
        auto found = log.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << log;
        // Each search starts at the previous match, so a step logged too early counts as missing.
        at = found;
    }
    EXPECT_EQ(log.find("handed over"), std::string::npos) << log;
    EXPECT_EQ(log.find("inherited"), std::string::npos) << log;
    EXPECT_EQ(read_file(f.install / "zephyrix-desktop"), f.new_program);

    // Progress: Started with the size, Progress pieces adding up to it, Finished.
    auto progress = lines_starting(log, "progress channel-1 ");
    // One Started, at least one Progress and one Finished.
    ASSERT_GE(progress.size(), 3u);
    std::vector<json> messages;
    // 19 is the length of "progress channel-1 ", so the JSON starts right after it.
    for (const auto& line : progress) messages.push_back(json::parse(line.substr(19)));
    EXPECT_EQ(messages.front()["event"], "Started");
    EXPECT_EQ(messages.front()["data"]["contentLength"], f.package.size());
    EXPECT_EQ(messages.back()["event"], "Finished");
    uint64_t sum = 0;
    for (const auto& m : messages)
        if (m["event"] == "Progress") sum += m["data"]["chunkLength"].get<uint64_t>();
    EXPECT_EQ(sum, f.package.size());
}

TEST(UpdateRestart, TamperedPackageIsRefusedAndTheProgramKeepsRunning) {
    RestartFixture f;
    auto tampered = f.package;
    // One changed bit keeps the size, so the download completes in full and the refusal has to
    // come from the signature.
    tampered[tampered.size() / 3] ^= 0x01;
    f.serve(tampered);
    // 4 is what the program returns when the install step reports an error; a failed restart would
    // give 5.
    EXPECT_EQ(f.run_installed_program(), 4) << read_file(f.dir / "output") << f.log();
    auto log = f.log();
    EXPECT_NE(log.find("install failed Signature de la mise à jour refusée"), std::string::npos) << log;
    EXPECT_NE(log.find("still running 0.1.10"), std::string::npos) << log;
    // The claim must not be let go for a refused package, or another instance could take it while
    // this one still runs.
    EXPECT_EQ(log.find("released"), std::string::npos) << log;
    EXPECT_EQ(log.find("started 0.1.11"), std::string::npos) << log;
    EXPECT_EQ(read_file(f.install / "zephyrix-desktop"), f.old_program);
    // The exact list also catches anything a refused update leaves behind in the install folder,
    // such as a partial download.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(f.install)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"zephyrix-desktop"});
}
