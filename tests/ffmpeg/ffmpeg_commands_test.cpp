// The ffmpeg commands through the routing table: what they answer, the download slot seen from
// two pages at once, and a build without a pinned archive (or with half a pin), which offers the
// system's ffmpeg.

#include "ffmpeg/ffmpeg_commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <random>

#include "ffmpeg/ffmpeg_install.h"
#include "ffmpeg/ffmpeg_manifest.h"
#include "ffmpeg/zip_maker.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "util/digest.h"

namespace zx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The version of every build made here. The tests derive paths from it: the folder
// bin/ffmpeg-n7.1.4-test of an installation, and the name .ffmpeg-n7.1.4-test.zip.tmp that must
// not be left behind.
const std::string kTag = "n7.1.4-test";

// An application with the ffmpeg commands registered, an installer whose pinned address leads to a
// loopback server, and a record of the progress that installer reports. Commands go in through
// `f.invoke`; a test then compares their answers with `events`, the server's request count and the
// files under the data folder.
struct Rig {
    test::AppFixture f{register_ffmpeg_commands};
    std::string zip;
    // Guards `events`, which the progress callback may fill from another thread while the test
    // reads them.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<FfmpegDownloadProgress> events;
    // Stopped before the members its answers read.
    test::TestServer server;
    // Declared last so that it is destroyed first, while the mutex, the condition variable and the
    // events its callback uses still exist. The application is only handed its raw pointer, so the
    // installer has to stay in place as long as commands are invoked.
    std::unique_ptr<FfmpegInstaller> installer;

    // `pin` changes the archive's pin once it is set, as a build's values would.
    explicit Rig(bool pinned = true, std::string system_exe = "",
                 std::chrono::milliseconds system_check_timeout = std::chrono::seconds(10),
                 const std::function<void(FfmpegBuild&)>& pin = {}) {
        // 600,000 bytes that do not shrink make the archive span about ten pieces of 64 KiB, so a
        // transfer can be stopped well before its end. The fixed seed gives the same bytes on each
        // run.
        std::string pad(600'000, '\0');
        std::mt19937 random(7);  // bytes that do not compress: the body comes in several pieces
        for (char& c : pad) c = static_cast<char>(random());
        test::make_zip(f.dir / "a.zip",
                       {{"top/bin/" + std::string(kFfmpegExecutableName), "#!/bin/sh\n"}, {"top/doc/pad.bin", pad}});
        zip = test::read_file(f.dir / "a.zip");
        FfmpegBuild build;
        build.version = kTag;
        build.size_fallback = 61'723'961;
        build.system_exe = std::move(system_exe);
        build.system_check_timeout = system_check_timeout;
        // Both halves of the pin come from the archive just made: the server's address and the
        // digest of the exact bytes it will send. Without `pinned` both are left as the build has
        // them by default.
        if (pinned) {
            build.archive_url = server.base_url() + "/ffmpeg.zip";
            build.archive_sha256 = sha256_hex(zip);
        }
        // Runs after both halves are set and before the installer receives the build, so a case
        // can take one half away again.
        if (pin) pin(build);
        // Routed for unpinned builds too; a test may replace this answer with its own before it
        // starts a download.
        server.route("/ffmpeg.zip", test::TestResponse{.body = zip});
        // The callback runs on whatever thread reports the progress: it appends under the mutex,
        // then wakes wait_for_event.
        installer = std::make_unique<FfmpegInstaller>(f.app.paths.data_dir, build, [this](const auto& p) {
            std::lock_guard lock(mutex);
            events.push_back(p);
            cv.notify_all();
        });
        f.app.ffmpeg = installer.get();
    }
    // Gives a copy, so the caller can walk it without the lock while a transfer goes on adding
    // events.
    std::vector<FfmpegDownloadProgress> seen() {
        std::lock_guard lock(mutex);
        return events;
    }
    // Looks at the whole record, not only at new events, so a phase reported before the call
    // counts as well. Gives false when the phase has not come within 30 seconds.
    bool wait_for_event(const std::string& phase) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 30s, [&] {
            return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.phase == phase; });
        });
    }
};

TEST(FfmpegCommands, StatusAndInstallAnswers) {
    Rig rig;
    // No arguments are read: whatever the page sends along is left alone.
    for (const char* args : {"{}", R"({"force":true,"url":"http://127.0.0.1:1/x.zip"})"}) {
        auto status = rig.f.invoke("ffmpeg_status", args);
        ASSERT_TRUE(status.ok) << status.error;
        // Comparing the dumped text, and not single fields, also fixes the order of the keys and
        // the presence of the null ones.
        EXPECT_EQ(status.value.dump(),
                  R"({"installed":false,"installedVersion":null,"targetVersion":")" + kTag +
                      R"(","exePath":null,"downloadInProgress":false,"downloadAvailable":true,"systemExePath":null})");
    }
    // The address sent along leads away from the rig's server. The installation still has to
    // succeed from the pinned address, which the request count below confirms.
    auto done = rig.f.invoke("ffmpeg_download", R"({"url":"http://127.0.0.1:1/x.zip"})");
    ASSERT_TRUE(done.ok) << done.error;
    const std::string exe =
        (rig.f.app.paths.data_dir / "bin" / ("ffmpeg-" + kTag) / "top" / "bin" / kFfmpegExecutableName).string();
    // The installed path keeps the archive's own `top/bin` folders under a folder named after the
    // version.
    EXPECT_EQ(done.value.dump(), R"({"installed":true,"installedVersion":")" + kTag + R"(","targetVersion":")" + kTag +
                                     R"(","exePath":")" + exe +
                                     R"(","downloadInProgress":false,"downloadAvailable":true,"systemExePath":null})");
    EXPECT_EQ(rig.server.request_count(), 1u);
    EXPECT_EQ(rig.seen().back().phase, "done");
    auto status = rig.f.invoke("ffmpeg_status");
    // The answer of a download is the status itself, so a page can use it without asking again.
    EXPECT_EQ(status.value, done.value);
    auto cancel = rig.f.invoke("ffmpeg_cancel_download");  // nothing running
    ASSERT_TRUE(cancel.ok);
    EXPECT_TRUE(cancel.value.is_null());
}

TEST(FfmpegCommands, OneDownloadAtATimeAndCancel) {
    Rig rig;
    // The first piece of the body, then nothing until the test lets the rest go.
    std::promise<void> release;
    // A shared_future can be copied into the answer's lambda, which a plain future cannot.
    std::shared_future<void> released = release.get_future().share();
    size_t sent = 0;
    rig.server.route("/ffmpeg.zip", test::TestResponse{.stream = [&rig, released, sent](std::string& piece) mutable {
                         if (sent >= rig.zip.size()) return false;
                         // After the first piece `sent` is 65,536, so the second call waits here
                         // with the transfer under way. The 30 second bound lets the server go on
                         // if a failed assertion leaves the test before the release.
                         if (sent == 64 * 1024) released.wait_for(30s);  // once per request
                         piece = rig.zip.substr(sent, 64 * 1024);
                         sent += piece.size();
                         return true;
                     }});
    // The command answers only when its transfer has ended, so it needs a thread of its own while
    // the test plays the second page.
    auto first = std::async(std::launch::async, [&] { return rig.f.invoke("ffmpeg_download"); });
    // The first progress event proves that the slot is taken; without this wait the second call
    // could arrive first and become the download itself.
    ASSERT_TRUE(rig.wait_for_event("download"));
    EXPECT_TRUE(rig.f.invoke("ffmpeg_status").value["downloadInProgress"].get<bool>());
    // The running transfer may still report a late piece, so the loop below checks the phase of
    // what was added and not that the count stood still.
    const size_t events_before = rig.seen().size();
    auto second = rig.f.invoke("ffmpeg_download");
    ASSERT_FALSE(second.ok);
    EXPECT_EQ(second.error, "Un téléchargement est déjà en cours");
    // The refused call sent nothing: every event since belongs to the running transfer.
    for (size_t i = events_before; i < rig.seen().size(); ++i) EXPECT_EQ(rig.seen()[i].phase, "download");

    // Sent from the test's thread while the first call is still blocked; the cancel itself answers
    // null, and the outcome comes through the first call's error and last event.
    auto cancel = rig.f.invoke("ffmpeg_cancel_download");
    ASSERT_TRUE(cancel.ok) << cancel.error;
    EXPECT_TRUE(cancel.value.is_null());
    auto cancelled = first.get();
    // Released only once the cancelled call has answered, so that call cannot owe its end to this
    // release.
    release.set_value();
    ASSERT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.error, "Téléchargement annulé");
    EXPECT_EQ(rig.seen().back().phase, "cancelled");
    EXPECT_FALSE(rig.f.invoke("ffmpeg_status").value["downloadInProgress"].get<bool>());
    // One request for two calls: the refused one was turned away before it reached the server.
    EXPECT_EQ(rig.server.request_count(), 1u);
}

// With no pin the command fails before any request or temporary file, yet still reports one event,
// of phase `error` with the same message as the answer, so a page that follows only the events
// learns of it. The slot is free again afterwards.
TEST(FfmpegCommands, BuildWithoutPinnedArchiveDownloadsNothing) {
    Rig rig(false);
    auto r = rig.f.invoke("ffmpeg_download");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error,
              "Installation de ffmpeg indisponible : cette version du programme a été construite sans adresse ni "
              "empreinte d'archive");
    ASSERT_EQ(rig.seen().size(), 1u);
    EXPECT_EQ(rig.seen()[0].phase, "error");
    EXPECT_EQ(rig.seen()[0].message, r.error);
    EXPECT_EQ(rig.server.request_count(), 0u);
    EXPECT_FALSE(fs::exists(rig.f.app.paths.data_dir / "bin" / (".ffmpeg-" + kTag + ".zip.tmp")));
    auto status = rig.f.invoke("ffmpeg_status");
    EXPECT_FALSE(status.value["installed"].get<bool>());
    EXPECT_FALSE(status.value["downloadInProgress"].get<bool>());
}

// Stand-ins of the system's ffmpeg, each in a folder whose name a shell would split and run
// ("; touch shell-ran #"): the program is run from an argument array.
std::string system_ffmpeg(const fs::path& dir, const std::string& body) {
    const fs::path folder = dir / "sys tem; touch shell-ran #";
    fs::create_directories(folder);
    const fs::path exe = folder / "ffmpeg";
    test::write_file(exe, "#!/bin/sh\n" + body);
    // Adds the right to execute, without which the script could not be started as a program.
    fs::permissions(exe, fs::perms::owner_all);
    return exe.string();
}

// Each case puts one script, or nothing, at the build's system path, asks for the status, then
// registers it. A success must show in the answer, in a later status and in the manifest on disk;
// a refusal must name the path and the reason and leave no manifest.
TEST(FfmpegCommands, ABuildWithoutArchiveRegistersTheSystemsFfmpeg) {
    struct Case {
        std::string name;
        std::string body;     // the stand-in's script; "" for no file at all
        std::string version;  // registered, or "" when refused
        std::string error;    // after "ffmpeg du système inutilisable (<path>) : "
    };
    // The first script exits with 3 unless its only argument is -version, so its success also
    // proves how it was called; the registered version is the word after `ffmpeg version`. The
    // second prints a valid line but exits with 1: the exit code wins over the output. In the last
    // one `exec` turns the shell itself into sleep, so there is a single process to stop.
    const Case cases[] = {
        {"answers -version",
         "[ \"$#\" = 1 ] && [ \"$1\" = -version ] || exit 3\n"
         "echo 'ffmpeg version 9.9-test Copyright (c) 2000-2026 the FFmpeg developers'\necho 'built with gcc'\n",
         "9.9-test", ""},
        {"fails", "echo 'ffmpeg version 9.9-test'\nexit 1\n", "", "code de sortie 1"},
        {"is something else", "echo 'usage: tool [options]'\n", "",
         "ce n'est pas ffmpeg (réponse à -version inattendue)"},
        {"is missing", "", "", "No such file or directory"},
        {"never answers", "exec sleep 30\n", "", "ne s'est pas terminé en 1 s"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // The missing program lies in a folder that is never created, which gives the system's own
        // error text.
        const std::string exe =
            c.body.empty() ? (dir.path() / "absent" / "ffmpeg").string() : system_ffmpeg(dir.path(), c.body);
        // Only the case about the bound gets a short one: a loaded machine may take a while to
        // start the others.
        const bool about_the_bound = c.name == "never answers";
        // One second is also the figure quoted in that case's expected error, so the two change
        // together; the script would sleep for 30.
        Rig rig(false, exe, about_the_bound ? std::chrono::seconds(1) : std::chrono::seconds(30));
        // The status names the path in all five cases, even where the file is missing or the
        // script is refused later: being offered does not mean being usable.
        const json before = rig.f.invoke("ffmpeg_status").value;
        EXPECT_FALSE(before["downloadAvailable"].get<bool>()) << c.name;
        EXPECT_EQ(before["systemExePath"], exe) << c.name;
        EXPECT_FALSE(before["installed"].get<bool>()) << c.name;

        auto used = rig.f.invoke("ffmpeg_use_system");
        // The file that makes an ffmpeg the current one. Its absence after a refusal is what keeps
        // a bad program from being used.
        const fs::path manifest = rig.f.app.paths.data_dir / "bin" / "ffmpeg-current.json";
        if (c.version.empty()) {
            ASSERT_FALSE(used.ok) << c.name;
            EXPECT_EQ(used.error, "ffmpeg du système inutilisable (" + exe + ") : " + c.error) << c.name;
            EXPECT_FALSE(fs::exists(manifest)) << c.name;
        } else {
            ASSERT_TRUE(used.ok) << c.name << ": " << used.error;
            EXPECT_TRUE(used.value["installed"].get<bool>()) << c.name;
            EXPECT_EQ(used.value["installedVersion"], c.version) << c.name;
            EXPECT_EQ(used.value["exePath"], exe) << c.name;
            EXPECT_EQ(rig.f.invoke("ffmpeg_status").value, used.value) << c.name;
            // Written as the installation writes it, so that recordings find it.
            EXPECT_EQ(test::read_file(manifest),
                      "{\n  \"version\": \"" + c.version + "\",\n  \"exePath\": \"" + exe + "\"\n}")
                << c.name;
            // Read back through the program's own reader, besides the exact text above, so both
            // the format and its use are covered.
            ASSERT_TRUE(ffmpeg_manifest_read(rig.f.app.paths.data_dir)) << c.name;
            EXPECT_EQ(ffmpeg_manifest_read(rig.f.app.paths.data_dir)->exe_path, exe) << c.name;
        }
        // A shell given the unquoted path would run `touch` in the working directory it inherits
        // from the test, which is where this looks.
        EXPECT_FALSE(fs::exists(fs::current_path() / "shell-ran")) << c.name;
        EXPECT_EQ(rig.server.request_count(), 0u) << c.name;
    }
}

// The two refusals have different reasons, so different messages: a pinned build installs its own
// ffmpeg even though it was given a system path, and an unpinned one without a path has nothing to
// offer. In both, the status hides the system path and nothing is registered.
TEST(FfmpegCommands, TheSystemsFfmpegIsOfferedOnlyWithoutArchive) {
    struct Case {
        std::string name;
        bool pinned;
        std::string system_exe;
        std::string error;
    };
    const Case cases[] = {
        {"a pinned archive", true, "/usr/bin/ffmpeg",
         "ffmpeg du système non proposé : cette version installe son propre ffmpeg"},
        {"no system ffmpeg in the build", false, "", "ffmpeg du système non prévu par cette version du programme"},
    };
    for (const auto& c : cases) {
        Rig rig(c.pinned, c.system_exe);
        const json status = rig.f.invoke("ffmpeg_status").value;
        EXPECT_EQ(status["downloadAvailable"].get<bool>(), c.pinned) << c.name;
        EXPECT_TRUE(status["systemExePath"].is_null()) << c.name;
        auto used = rig.f.invoke("ffmpeg_use_system");
        ASSERT_FALSE(used.ok) << c.name;
        EXPECT_EQ(used.error, c.error) << c.name;
        EXPECT_FALSE(fs::exists(rig.f.app.paths.data_dir / "bin" / "ffmpeg-current.json")) << c.name;
    }
}

// A build given only half of the archive's pin, its address or its digest, could only start a
// download that always fails: it offers the system's ffmpeg, as a build that pins nothing does.
TEST(FfmpegCommands, ABuildThatPinsTheArchiveInPartOffersTheSystemsFfmpeg) {
    struct Case {
        std::string name;
        std::function<void(FfmpegBuild&)> pin;
    };
    // The rig sets both halves first; each function then clears one, leaving the other valid.
    const Case cases[] = {
        {"an address without its digest", [](FfmpegBuild& b) { b.archive_sha256.clear(); }},
        {"a digest without its address", [](FfmpegBuild& b) { b.archive_url.clear(); }},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const std::string exe = system_ffmpeg(dir.path(), "echo 'ffmpeg version 9.9-test'\n");
        Rig rig(true, exe, std::chrono::seconds(10), c.pin);
        const json status = rig.f.invoke("ffmpeg_status").value;
        EXPECT_FALSE(status["downloadAvailable"].get<bool>()) << c.name;
        EXPECT_EQ(status["systemExePath"], exe) << c.name;

        auto download = rig.f.invoke("ffmpeg_download");
        ASSERT_FALSE(download.ok) << c.name;
        // Only the start is compared; the test of the unpinned build checks the whole message.
        EXPECT_TRUE(download.error.starts_with("Installation de ffmpeg indisponible"))
            << c.name << ": " << download.error;
        auto used = rig.f.invoke("ffmpeg_use_system");
        ASSERT_TRUE(used.ok) << c.name << ": " << used.error;
        EXPECT_EQ(used.value["exePath"], exe) << c.name;
        EXPECT_EQ(used.value["installedVersion"], "9.9-test") << c.name;
        // Also holds for the case that still has its address: a missing digest stops the download
        // before the first request.
        EXPECT_EQ(rig.server.request_count(), 0u) << c.name;
    }
}

// What `make run` builds: Debian's ffmpeg at the packaging's path.
TEST(FfmpegCommands, DebiansFfmpegRegistersWithTheVersionItReports) {
    // The real program instead of a script, so its version depends on the installed package and
    // only its shape can be checked.
    const std::string exe = "/usr/bin/ffmpeg";
    ASSERT_TRUE(fs::exists(exe)) << "Debian's ffmpeg is one of the program's packages (scripts/install-deps.sh)";
    Rig rig(false, exe);
    auto used = rig.f.invoke("ffmpeg_use_system");
    ASSERT_TRUE(used.ok) << used.error;
    const std::string version = used.value["installedVersion"].get<std::string>();
    EXPECT_FALSE(version.empty());
    // Accepts both 7.1.4 and n7.1.4 styles. For an empty string, index 0 is the terminating null
    // character, so this check fails without reading outside the text.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version[0])) || version[0] == 'n') << version;
    EXPECT_EQ(used.value["exePath"], exe);
}

}  // namespace
}  // namespace zx
