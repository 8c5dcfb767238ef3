/*
 * Drives the updater from manifest to installed files: a loopback server offers a manifest and a
 * signed zip, and the tests check what is offered, refused, reported and left in the install
 * folder. ReleaseFixture holds both sides of a release and hands out the matching configuration.
 * Several tests build a fixture, change a route and call install_offer, which runs the check and
 * passes the offer's handle on to the download. The manifest carries the signature, so it must be
 * served again after the signature changes. Further tests cover the archive installer, the page
 * commands, the restart and the values built into the program.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>
#include <future>

#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/unprivileged.h"
#include "updater/minisign.h"
#include "updater/release_kit.h"
#include "updater/updater_commands.h"
#include "updater/updater_service.h"

using namespace zx;
using namespace zx::test;
namespace fs = std::filesystem;

namespace {

// Sorted because directory iteration has no fixed order; the tests compare the result with an
// exact list, so a stray leftover file also makes them fail.
std::vector<std::string> folder_names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A release server on loopback: the manifest and one signed package, with the program's old
// version installed in its own folder.
struct ReleaseFixture {
    // Must stay ahead of key and install, whose initialisers use it: members are built in
    // declaration order.
    TempDir dir;
    TestServer server;
    ReleaseKey key = make_release_key(dir / "keys");
    fs::path install = dir / "install";
    std::string package;  // the signed zip as served
    std::string signature;
    // 200000 + 11 = 200011 bytes, and different from "old program", so reading the file back tells
    // which version is installed.
    std::string new_program = std::string(200000, 'N') + "new program";

    // The order matters: the zip must be on disk before it is read and signed, and the signature
    // must exist before serve_manifest copies it into the manifest.
    ReleaseFixture() {
        fs::create_directories(install);
        write_file(install / "zephyrix-desktop", "old program");
        make_package(dir / "update.zip", {{"zephyrix-desktop", new_program, 0755}, {"libextra.so.1", "lib", 0644}});
        package = read_file(dir / "update.zip");
        signature = base64(sign_release(key, dir / "update.zip"));
        serve_manifest("0.1.11");
        serve_package(package);
    }

    // Calling it again replaces the answer for the same route. The signature is read at the time
    // of the call, so a later change to the member reaches the updater only through another call.
    void serve_manifest(const std::string& version, const std::string& target = updater_default_target()) {
        server.route("/latest.json", TestResponse{.body = release_manifest(version, server.base_url() + "/update.zip",
                                                                           signature, target),
                                                  .content_type = "application/json"});
    }
    // Changes only what the server sends; package and signature stay as they were, which lets a
    // test serve bytes that no longer match.
    void serve_package(const std::string& bytes) {
        server.route("/update.zip",
                     TestResponse{.body = bytes, .content_type = "application/zip", .chunk_size = 32768});
    }

    // The running version 0.1.10 is one step below the 0.1.11 that the constructor serves, so an
    // untouched fixture yields an offer.
    UpdaterConfig config() const {
        UpdaterConfig c;
        c.endpoint = server.base_url() + "/latest.json";
        c.pubkey = key.public_base64;
        c.current_version = "0.1.10";
        c.target = updater_default_target();
        c.install_dir = install;
        c.exe_name = "zephyrix-desktop";
        c.connect_timeout = std::chrono::seconds(5);
        c.manifest_timeout = std::chrono::seconds(5);
        c.stall_timeout = std::chrono::seconds(5);
        return c;
    }
};

// The sink keeps a pointer to this object, so the object must outlive the download. The lock
// covers the additions only; the tests read messages after the installing call has returned.
struct Progress {
    std::mutex lock;
    std::vector<json> messages;
    ProgressSink sink() {
        return [this](const json& m) {
            std::lock_guard g(lock);
            messages.push_back(m);
        };
    }
};

// The messages must be Started, then Progress only, then Finished; the chunk lengths add up to
// the package's size.
void expect_progress_of(const std::vector<json>& messages, size_t size, bool size_known) {
    // Started, at least one Progress and Finished make three. Stopping here also protects front()
    // and back() on an empty list, but an ASSERT in a helper leaves only the helper, and the
    // calling test goes on.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front()["event"], "Started");
    if (size_known)
        EXPECT_EQ(messages.front()["data"]["contentLength"], size);
    else
        EXPECT_FALSE(messages.front()["data"].contains("contentLength"));
    EXPECT_EQ(messages.back(), json({{"event", "Finished"}}));
    uint64_t sum = 0;
    // Skips the first and last message: with five messages, i runs from 1 to 3. Writing i + 1 <
    // size() avoids subtracting from an unsigned size.
    for (size_t i = 1; i + 1 < messages.size(); ++i) {
        EXPECT_EQ(messages[i]["event"], "Progress");
        sum += messages[i]["data"]["chunkLength"].get<uint64_t>();
    }
    EXPECT_EQ(sum, size);
}

// Checks, expects an offer, and installs it with `sink`; `rid` receives the offer's handle.
Result<void> install_offer(Updater& updater, const ProgressSink& sink, uint32_t* rid = nullptr) {
    // A failed check and a missing offer both come back as errors, so callers have a single result
    // to test. The handle is stored before the download starts and is therefore available even
    // when the installation fails.
    auto offer = updater.check();
    if (!offer) return offer.take_error();
    if (!offer->has_value()) return make_error("no offer");
    if (rid) *rid = (*offer)->rid;
    return updater.download_and_install((*offer)->rid, sink);
}

}  // namespace

TEST(UpdaterCheck, OffersOnlyNewerVersionsForThisPlatform) {
    // One updater serves all the cases, so each check has to fetch the manifest anew rather than
    // reuse an earlier answer.
    ReleaseFixture f;
    Updater updater(f.config());
    struct Case {
        std::string version;
        std::string target;
        bool offered;
    };
    // Versions compare part by part as numbers: 0.2 beats 0.1.10 because 2 > 1 in the second part,
    // while 0.1.9 loses because 9 < 10, although it sorts later as text.
    const Case cases[] = {
        {"0.1.11", updater_default_target(), true},  {"0.2", updater_default_target(), true},
        {"0.1.10", updater_default_target(), false}, {"0.1.9", updater_default_target(), false},
        {"0.1.11", "windows-x86_64", false},  // nothing for this platform
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version + " " + c.target);
        f.serve_manifest(c.version, c.target);
        auto r = updater.check();
        ASSERT_TRUE(r.ok()) << r.error();
        // Has to be fatal: the code below dereferences the optional inside the result.
        ASSERT_EQ(r->has_value(), c.offered);
        if (!c.offered) continue;
        auto answer = update_offer_json(**r);
        EXPECT_EQ(answer["currentVersion"], "0.1.10");
        EXPECT_EQ(answer["version"], c.version);
        EXPECT_EQ(answer["body"], "Corrections");
        EXPECT_EQ(answer["date"], "2026-12-01T10:00:00Z");
        EXPECT_GT(answer["rid"].get<uint32_t>(), 0u);
    }
}

TEST(UpdaterCheck, FaultsOfTheManifestAreErrors) {
    ReleaseFixture f;
    struct Case {
        std::string name;
        TestResponse response;
        std::string expected;  // substring of the error; "" = no offer, no error
    };
    // Version, platform and address are all present, so the absent signature is the only thing
    // left to object to.
    json no_sig = {{"version", "0.1.11"},
                   {"platforms", {{updater_default_target(), {{"url", f.server.base_url() + "/u.zip"}}}}}};
    // Carries a genuine signature, so the refusal can only come from the address: plain http to a
    // host that is not this machine.
    json remote_http = {
        {"version", "0.1.11"},
        {"platforms",
         {{updater_default_target(), {{"url", "http://downloads.example/u.zip"}, {"signature", f.signature}}}}}};
    // A 204 answer is a normal "nothing new", not a fault. The repeated key is there because many
    // JSON readers silently keep one of the two values; here the whole manifest must be refused.
    const Case cases[] = {
        {"no content", TestResponse{.status = 204}, ""},
        {"server error", TestResponse{.status = 500, .body = "oops"}, "statut HTTP 500"},
        {"not JSON", TestResponse{.body = "<html>"}, "Manifeste de mise à jour invalide"},
        {"repeated key", TestResponse{.body = R"({"version":"1","version":"2","platforms":{}})"},
         "Manifeste de mise à jour invalide"},
        {"no version", TestResponse{.body = R"({"platforms":{}})"}, "version absente"},
        {"no signature", TestResponse{.body = no_sig.dump()}, "Signature de la mise à jour invalide"},
        {"package over plain http elsewhere", TestResponse{.body = remote_http.dump()},
         "Adresse du paquet de mise à jour refusée"},
    };
    Updater updater(f.config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.server.route("/latest.json", c.response);
        auto r = updater.check();
        if (c.expected.empty()) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_FALSE(r->has_value());
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_NE(r.error().find(c.expected), std::string::npos) << r.error();
        }
    }

    // The server still gives the last answer of the table, which has a fault of its own. Getting
    // the key's message shows that a bad key is reported ahead of the manifest's content.
    auto bad_key = f.config();
    bad_key.pubkey = "bm90IGEga2V5";
    auto r = Updater(bad_key).check();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("Clé publique de mise à jour invalide"), std::string::npos);
}

TEST(UpdaterCheck, UrlRules) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://updates.marqetto.net/latest.json", true},
        {"http://127.0.0.1:8080/latest.json", true},
        {"http://[::1]:8080/latest.json", true},
        {"http://updates.marqetto.net/latest.json", false},
        {"file:///etc/passwd", false},
        {"ftp://updates.marqetto.net/x", false},
        {"not a url", false},
        // Plain http only to this machine, named by an address.
        {"http://127.1.2.3/latest.json", true},
        {"http://localhost:8080/latest.json", true},
        {"http://127.example.org/latest.json", false},
        {"http://127.0.0.1.example.org/latest.json", false},
        {"http://[::2]/latest.json", false},
        {"http://[::ffff:10.0.0.1]/latest.json", false},
        {"http://10.0.0.1/latest.json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(updater_url_allowed(c.url), c.allowed) << c.url;
}

// A package manager's install (a folder the user cannot write) answers "no update" without
// asking the server. Root may write anywhere, so as root the check runs in a child process that
// has given up its privileges.
TEST(UpdaterCheck, ReadOnlyInstallFolderAnswersNoUpdate) {
    ReleaseFixture f;
    // Read and search rights for everyone and write for nobody, the owner included (0555).
    fs::permissions(f.install, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    auto config = f.config();
    // A failed expectation inside the child would not reach this process's test result, so the
    // child reports by text: empty for the wanted outcome, otherwise a description of what went
    // wrong.
    auto outcome = zx::test::as_unprivileged_user([&config]() -> std::string {
        Updater updater(config);
        auto r = updater.check();
        if (!r) return "check failed: " + r.error();
        return r->has_value() ? "an update was offered" : "";
    });
    EXPECT_EQ(outcome, "");
    // The server lives in the parent and counts there, so zero proves that the child's check sent
    // no request; an empty outcome alone could also come from a server that had nothing to offer.
    EXPECT_EQ(f.server.request_count(), 0u);
}

TEST(UpdaterInstall, DownloadsWithProgressVerifiesAndReplacesTheProgram) {
    ReleaseFixture f;
    Updater updater(f.config());
    Progress progress;
    uint32_t rid = 0;
    auto r = install_offer(updater, progress.sink(), &rid);
    ASSERT_TRUE(r.ok()) << r.error();
    expect_progress_of(progress.messages, f.package.size(), true);
    EXPECT_EQ(read_file(f.install / "zephyrix-desktop"), f.new_program);
    EXPECT_EQ(read_file(f.install / "libextra.so.1"), "lib");
    // The modes come from the zip: 0755 for the program, which must stay executable to be started
    // again, and 0644 for the library, which must not gain the execute bit.
    auto mode = fs::status(f.install / "zephyrix-desktop").permissions();
    EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::status(f.install / "libextra.so.1").permissions() & fs::perms::owner_exec, fs::perms::none);
    // Nothing of the download or the staging is left behind.
    EXPECT_EQ(folder_names(f.install), (std::vector<std::string>{"libextra.so.1", "zephyrix-desktop"}));
    // The offer is spent.
    EXPECT_FALSE(updater.download_and_install(rid, nullptr).ok());
}

TEST(UpdaterInstall, UnknownSizeStartsWithoutLength) {
    ReleaseFixture f;
    // Shared ownership lets the handler and its stream callbacks keep the bytes for as long as the
    // server holds them.
    auto remaining = std::make_shared<std::string>(f.package);
    f.server.route("/update.zip", [remaining](const TestRequest&) {
        TestResponse r;
        auto data = remaining;
        // Created for each request, so a repeated download starts again from the first byte.
        auto offset = std::make_shared<size_t>(0);
        // Hands out at most 50000 bytes per call and returns false at the end. A package of 120000
        // bytes would go out as 50000, 50000 and 20000, since substr shortens the last piece by
        // itself.
        r.stream = [data, offset](std::string& piece) {
            if (*offset >= data->size()) return false;
            piece = data->substr(*offset, 50000);
            *offset += piece.size();
            return true;
        };
        return r;
    });
    Updater updater(f.config());
    Progress progress;
    auto r = install_offer(updater, progress.sink());
    ASSERT_TRUE(r.ok()) << r.error();
    expect_progress_of(progress.messages, f.package.size(), false);
}

TEST(UpdaterInstall, OneInstallationAtATime) {
    ReleaseFixture f;
    // The pause between chunks keeps the first download running long enough for the second attempt
    // to meet it.
    f.server.route("/update.zip",
                   TestResponse{.body = f.package, .chunk_size = 32768, .chunk_delay = std::chrono::milliseconds(20)});
    Updater updater(f.config());
    auto offer = updater.check();
    ASSERT_TRUE(offer.ok() && offer->has_value());
    std::promise<void> started;
    // A promise can be fulfilled only once and a second set_value throws, while the sink is called
    // for every message; the exchange lets just the first one through.
    std::atomic<bool> signalled{false};
    // The async policy is needed: a deferred task would not start before get(), and the wait below
    // would never end. The task uses the locals above by reference, and its future waits for it
    // when destroyed, so it must be declared after them.
    auto first = std::async(std::launch::async, [&] {
        return updater.download_and_install((*offer)->rid, [&](const json&) {
            if (!signalled.exchange(true)) started.set_value();
        });
    });
    // The first message proves that the first installation is under way, so the second call really
    // overlaps it.
    started.get_future().wait();
    auto second = updater.download_and_install((*offer)->rid, nullptr);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Mise à jour déjà en cours");
    // Joins the first installation before the file is read, and shows that the refused attempt did
    // not disturb it.
    auto r = first.get();
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(f.install / "zephyrix-desktop"), f.new_program);
}

// A package that does not match its signature is refused after the download and before
// anything is installed: the program and its folder stay exactly as they were.
TEST(UpdaterInstall, TamperedOrForeignPackagesInstallNothing) {
    struct Case {
        std::string name;
        std::function<void(ReleaseFixture&)> tamper;
        std::string expected;
    };
    const Case cases[] = {
        {"one flipped byte",
         [](ReleaseFixture& f) {
             // Works on a copy and flips a single bit, so the served package keeps its length and
             // only its content is wrong.
             auto bytes = f.package;
             bytes[bytes.size() / 2] ^= 0x20;
             f.serve_package(bytes);
         },
         "le fichier ne correspond pas"},
        {"signed by another key",
         [](ReleaseFixture& f) {
             // The signature is correct for these bytes, but the configuration still holds the
             // fixture's own public key. The manifest has to be served again to carry the new
             // signature.
             auto other = make_release_key(f.dir / "other");
             f.signature = base64(sign_release(other, f.dir / "update.zip"));
             f.serve_manifest("0.1.11");
         },
         "signée par la clé"},
        {"package missing", [](ReleaseFixture& f) { f.server.route("/update.zip", TestResponse{.status = 404}); },
         "statut HTTP 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case, so one case's tampering and install folder do not reach the
        // next.
        ReleaseFixture f;
        c.tamper(f);
        Updater updater(f.config());
        auto r = install_offer(updater, nullptr);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find(c.expected), std::string::npos) << r.error();
        EXPECT_EQ(read_file(f.install / "zephyrix-desktop"), "old program");
        EXPECT_EQ(folder_names(f.install), std::vector<std::string>{"zephyrix-desktop"});
    }
}

// Even a correctly signed package may only hold plain files of the install folder.
TEST(UpdaterInstall, PackageContentRules) {
    struct Case {
        std::string name;
        std::vector<PackageEntry> entries;
        std::string expected;  // "" = installs
    };
    // Each refused row except the last also contains a proper program. The program must still read
    // "old" afterwards, so the whole archive has to be judged before the first file is replaced.
    // The mode 0120777 marks a symbolic link, whose content is its target.
    const Case cases[] = {
        {"program and a library", {{"zephyrix-desktop", "new", 0755}, {"libmpv.so.2", "lib", 0644}}, ""},
        {"climbs out of the folder",
         {{"zephyrix-desktop", "new", 0755}, {"../evil", "x", 0644}},
         "nom de fichier refusé"},
        {"sub-folder", {{"zephyrix-desktop", "new", 0755}, {"lib/", "", 0755}}, "nom de fichier refusé"},
        {"hidden name",
         {{"zephyrix-desktop", "new", 0755}, {".zephyrix-desktop.update-1.tmp", "x", 0644}},
         "nom de fichier refusé"},
        {"symbolic link",
         {{"zephyrix-desktop", "new", 0755}, {"link", "/etc/passwd", 0120777}},
         "n'est pas un fichier"},
        {"no program", {{"libmpv.so.2", "lib", 0644}}, "ne contient pas « zephyrix-desktop »"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir / "install");
        write_file(dir / "install" / "zephyrix-desktop", "old");
        make_package(dir / "p.zip", c.entries);
        // Called directly, without download or signature, so the rules on the content are tested
        // on their own.
        auto r = install_update_archive(dir / "p.zip", dir / "install", "zephyrix-desktop");
        if (c.expected.empty()) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(read_file(dir / "install" / "zephyrix-desktop"), "new");
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_NE(r.error().find(c.expected), std::string::npos) << r.error();
            EXPECT_EQ(folder_names(dir / "install"), std::vector<std::string>{"zephyrix-desktop"});
            EXPECT_EQ(read_file(dir / "install" / "zephyrix-desktop"), "old");
        }
    }
    TempDir dir;
    write_file(dir / "not.zip", "this is not an archive");
    auto r = install_update_archive(dir / "not.zip", dir.path(), "zephyrix-desktop");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("archive illisible"), std::string::npos) << r.error();
}

// The page's operations through the dispatcher: the main window checks, downloads with progress
// on its channel and restarts; the overlay window is refused.
TEST(UpdaterCommands, PageOperations) {
    ReleaseFixture f;
    AppFixture app{register_updater_commands};
    // The program path does not exist, so the restart at the end of the test is bound to fail.
    UpdaterService service(f.config(), "/nonexistent/zephyrix-desktop");
    app.app.updater = &service;
    std::vector<json> delivered;
    std::mutex delivered_lock;
    json seen_channel;
    // Stands in for the page's channel: it records what the page passed as onEvent and the window
    // that called, and the sink it returns collects the messages.
    service.set_progress_channel_opener([&](const json& channel, const std::string& window) -> Result<ProgressSink> {
        seen_channel = channel;
        EXPECT_EQ(window, "main");
        return ProgressSink([&](const json& m) {
            std::lock_guard g(delivered_lock);
            delivered.push_back(m);
        });
    });

    // The refusal must come from the window's rights, before the operation looks at its arguments,
    // hence the same message form for all three.
    for (const char* op : {"plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart"}) {
        auto denied = app.invoke(op, R"({"rid":1})", "player-overlay");
        ASSERT_FALSE(denied.ok);
        EXPECT_EQ(denied.error, std::string("Command ") + op + " not allowed by ACL");
    }

    auto offer = app.invoke("plugin:updater|check");
    ASSERT_TRUE(offer.ok) << offer.error;
    EXPECT_EQ(offer.value["version"], "0.1.11");
    EXPECT_EQ(offer.value["currentVersion"], "0.1.10");

    auto rid = offer.value["rid"].get<uint32_t>();
    auto installed =
        app.invoke("plugin:updater|download_and_install", json({{"rid", rid}, {"onEvent", "__CHANNEL__:7"}}).dump());
    ASSERT_TRUE(installed.ok) << installed.error;
    EXPECT_EQ(installed.value, nullptr);
    EXPECT_EQ(seen_channel, "__CHANNEL__:7");
    expect_progress_of(delivered, f.package.size(), true);

    // Restart: the claim is released before the new process starts; a program that cannot be
    // started takes the claim back, answers the error and does not quit.
    std::vector<std::string> calls;
    // The hooks are, in order, release the claim, take it back, and quit. Recording the calls
    // keeps the test process alive and makes their order comparable.
    service.process().set_hooks({[&] { calls.push_back("release"); }, [&] { calls.push_back("reclaim"); },
                                 [&](int code) { calls.push_back("exit " + std::to_string(code)); }});
    auto failed = app.invoke("plugin:process|restart");
    ASSERT_FALSE(failed.ok);
    EXPECT_NE(failed.error.find("Redémarrage impossible"), std::string::npos) << failed.error;
    EXPECT_EQ(calls, (std::vector<std::string>{"release", "reclaim"}));
}

TEST(UpdaterCommands, RestartReleasesTheClaimThenStartsTheProgramAndQuits) {
    TempDir dir;
    // A stand-in program that leaves a mark when it runs: written aside and renamed, so the mark
    // is never seen half written.
    write_file(
        dir / "prog",
        "#!/bin/sh\nd=\"$(dirname \"$0\")\"\necho started > \"$d/mark.part\" && mv \"$d/mark.part\" \"$d/mark\"\n");
    // The script can only be started directly with the execute bit set.
    fs::permissions(dir / "prog", fs::perms::owner_all);
    ProcessControl process(dir / "prog");
    std::vector<std::string> calls;
    process.set_hooks({[&] { calls.push_back("release"); }, [&] { calls.push_back("reclaim"); },
                       [&](int code) { calls.push_back("exit " + std::to_string(code)); }});
    auto r = process.restart();
    ASSERT_TRUE(r.ok()) << r.error();
    // A successful start goes straight from release to exit with code 0; taking the claim back
    // belongs to the failure path alone.
    EXPECT_EQ(calls, (std::vector<std::string>{"release", "exit 0"}));
    // A loaded machine may take a while to start the shell.
    for (int i = 0; i < 6000 && !fs::exists(dir / "mark"); ++i) usleep(10000);
    // The wait above gives up after 6000 rounds of 10 ms, about a minute. The loop below ends once
    // waitpid returns something other than 0: the child's id when it is reaped, or -1 when there
    // is no child left.
    EXPECT_EQ(read_file(dir / "mark"), "started\n");
    // The restarted program is reaped by nobody here; let it finish.
    while (waitpid(-1, nullptr, WNOHANG) == 0) usleep(1000);
}

// The values the build compiles in: a key that parses and an https manifest address.
TEST(UpdaterBuild, ConfiguredKeyAndEndpointAreUsable) {
    auto key = minisign_parse_public_key(updater_build_pubkey());
    EXPECT_TRUE(key.ok()) << key.error();
    std::string endpoint = updater_build_endpoint();
    // Looks at the text of the address only and sends no request, so the test passes without a
    // network.
    EXPECT_TRUE(endpoint.ends_with("/latest.json")) << endpoint;
    EXPECT_TRUE(updater_url_allowed(endpoint)) << endpoint;
}
