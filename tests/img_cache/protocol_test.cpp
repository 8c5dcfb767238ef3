/*
 * Sends asset: addresses through the image cache's protocol handler, with a local test server as
 * the image source, and checks the answers, the stored files and the number of requests that
 * reached the server. That number is what tells a cache hit from a download. The fixture turns the
 * asynchronous handler into a blocking call, and tests that need the index or separate threads
 * create an ImgCacheWork, which must outlive the work started with it.
 */
#include "img_cache/protocol.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <future>
#include <thread>

#include "img_cache/img_cache_commands.h"
#include "img_cache/store.h"
#include "support/app_fixture.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zx::AssetResponse;
using zx::test::TestResponse;

// The length from libsodium includes the closing zero byte, so the text is cut back to what
// strlen() finds; otherwise that byte would end up in the address.
std::string b64(std::string_view text, int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING) {
    std::string out(sodium_base64_encoded_len(text.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      variant);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string asset(std::string_view address) { return "asset://localhost/?u=" + b64(address); }

class AssetScheme : public ::testing::Test {
protected:
    AssetScheme() {
        server.route("/logo.png", TestResponse{.body = "PNGDATA", .content_type = "image/png; charset=binary"});
        server.route("/odd", TestResponse{.body = "ODD", .content_type = "image/x-foo"});
        server.route("/page", TestResponse{.body = "<html>", .content_type = "text/html"});
        server.route("/missing", TestResponse{.status = 404, .body = "no", .content_type = "image/png"});
        server.route("/big", TestResponse{.body = std::string(2000, 'x'), .content_type = "image/gif"});
        server.route("/to-file", TestResponse{.status = 302, .headers = {{"Location", "file:///etc/hostname"}}});
    }

    AssetResponse handle(const std::string& uri) {
        zx::ImageClientSettings client;
        client.total_timeout = std::chrono::seconds(5);
        client.max_body_bytes = 1000;
        return handle_with(uri, client);
    }
    // Blocks the test thread until the coroutine has finished on the runtime's threads, which
    // keeps the promise and the arguments alive while it runs. An exception is not passed on: the
    // caller then sees a default-constructed response.
    AssetResponse handle_with(const std::string& uri, const zx::ImageClientSettings& client) {
        std::promise<AssetResponse> promise;
        auto future = promise.get_future();
        boost::asio::co_spawn(fx.runtime->executor(),
                              zx::img_cache_protocol_handle(zx::img_cache_of(fx.app), uri, client),
                              [&promise](std::exception_ptr, AssetResponse r) { promise.set_value(std::move(r)); });
        return future.get();
    }
    std::string url(const std::string& path) const { return server.base_url() + path; }
    size_t cached_files() const {
        const fs::path dir = fx.app.paths.data_dir / "image-cache";
        return fs::exists(dir) ? zx::img_cache_dir_stats(dir)->count : 0;
    }

    zx::test::AppFixture fx;
    zx::test::TestServer server;
};

TEST_F(AssetScheme, BadRequests) {
    std::string padded = b64("http://127.0.0.1/ab", sodium_base64_VARIANT_URLSAFE);
    ASSERT_EQ(padded.back(), '=');
    std::string stray = b64("http://a");  // 8 bytes: the last digit carries two spare bits
    // The last digit is E; F differs from it in a spare bit and stands for the same eight bytes.
    // Accepting it would give one address two spellings.
    stray.back() = stray.back() + 1;
    // In turn: no u parameter, padding, a spare bit set, the + and / of the ordinary alphabet, a
    // percent escape, a byte that is not UTF-8, and addresses without a usable HTTP scheme.
    const std::string cases[] = {
        "asset://localhost/",
        "asset://localhost/?x=1&uu=" + b64("http://a/b"),
        "asset://localhost/?u=" + padded,
        "asset://localhost/?u=" + stray,
        "asset://localhost/?u=" + b64("http://127.0.0.1/?a>>>") + "+",
        "asset://localhost/?u=aHR0cDovL2E/Yg",
        "asset://localhost/?u=%61",
        asset("http://\xff/x"),
        asset("ftp://127.0.0.1/x.png"),
        asset("http:/"),
        asset("javascript:alert(1)"),
    };
    for (const auto& uri : cases) {
        const auto response = handle(uri);
        EXPECT_EQ(response.status, 400) << uri;
        EXPECT_EQ(response.body, "") << uri;
        EXPECT_EQ(response.content_type(), "text/plain");
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AssetScheme, DownloadsStoresAndServesFromTheCache) {
    const auto first = handle(asset(url("/logo.png")));
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "PNGDATA");
    // The server sent "image/png; charset=binary"; the parameter is dropped from the answer.
    EXPECT_EQ(first.headers,
              (zx::HttpHeaders{{"Content-Type", "image/png"},
                               {"Cache-Control", "public, max-age=31536000, immutable"},
                               {"Access-Control-Allow-Origin", "*"},
                               {"X-Content-Type-Options", "nosniff"},
                               {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"}}));
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].header("User-Agent"), "TiviMate/4.7.0 (Linux; Android 11; TV Box Build/RTM1.1)");

    // Neither the path nor a second u takes part in the lookup: the first u names the image, so
    // this finds the file stored above.
    const auto again = handle("asset://localhost/any/path?u=" + b64(url("/logo.png")) + "&u=ignored");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, "PNGDATA");
    EXPECT_EQ(again.headers, first.headers);
    EXPECT_EQ(server.request_count(), 1u) << "the second answer comes from the cache";

    // An image type without an extension of its own is still stored, as .bin, and goes out under
    // the general binary type instead of its own.
    const auto odd = handle(asset(url("/odd")));
    EXPECT_EQ(odd.status, 200);
    EXPECT_EQ(odd.content_type(), "application/octet-stream");
    bool bin = false;
    for (const auto& e : fs::directory_iterator(fx.app.paths.data_dir / "image-cache")) {
        bin = bin || e.path().extension() == ".bin";
    }
    EXPECT_TRUE(bin);

    // A scheme written in capitals is accepted and the address is used as written.
    std::string upper = url("/logo.png");
    upper.replace(0, 4, "HTTP");
    EXPECT_EQ(handle(asset(upper)).status, 200);
    EXPECT_EQ(server.request_count(), 3u);
}

// With the program's index: a hit is served without a download, an image removed behind the
// cache's back is downloaded and stored again, and an emptied cache is known to be empty.
TEST_F(AssetScheme, IndexedCacheServesStoresAndForgets) {
    zx::ImgCacheWork work(2);
    fx.app.image_cache = &work;
    const fs::path dir = fx.app.paths.data_dir / "image-cache";
    auto known = [&] { return work.index().stats(dir)->count; };
    EXPECT_EQ(handle(asset(url("/logo.png"))).body, "PNGDATA");
    EXPECT_EQ(handle(asset(url("/logo.png"))).body, "PNGDATA");
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(known(), 1u);

    // Deleting past the index leaves it with an entry for a file that is gone. The next request
    // has to notice this, download again and replace the entry; a count of 2 would mean the stale
    // one stayed.
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    EXPECT_EQ(handle(asset(url("/logo.png"))).body, "PNGDATA");
    EXPECT_EQ(server.request_count(), 2u) << "downloaded again";
    EXPECT_EQ(cached_files(), 1u);
    EXPECT_EQ(known(), 1u);

    // The second fixture supplies the registered commands. It shares the folder and the work
    // object, so that the clear command empties the same folder and index the handler uses.
    zx::test::AppFixture commands{zx::register_img_cache_commands};
    commands.app.paths.data_dir = fx.app.paths.data_dir;
    commands.app.image_cache = &work;
    ASSERT_TRUE(commands.invoke("img_cache_clear").ok);
    EXPECT_EQ(known(), 0u);
    EXPECT_EQ(handle(asset(url("/logo.png"))).body, "PNGDATA");
    EXPECT_EQ(server.request_count(), 3u);
    fx.runtime->stop_and_join();  // no eviction pass outlives `work`
}

TEST_F(AssetScheme, SourceFailuresStoreNothing) {
    // Starting and stopping a server yields a local address where nothing listens any more,
    // without relying on a fixed port.
    zx::test::TestServer closed;
    const std::string refused = closed.base_url() + "/x.png";
    closed.stop();
    // In turn: a type that is not an image, a 404 that does claim image/png, 2000 bytes against
    // the limit of 1000 set in handle(), a redirect to a file: address and a refused connection.
    const std::string cases[] = {url("/page"), url("/missing"), url("/big"), url("/to-file"), refused};
    for (const auto& address : cases) {
        const auto response = handle(asset(address));
        EXPECT_EQ(response.status, 502) << address;
        EXPECT_EQ(response.body, "");
    }
    EXPECT_EQ(cached_files(), 0u);
}

TEST_F(AssetScheme, HandlerAnswersOnTheMainThread) {
    std::optional<AssetResponse> answer;
    bool on_main = false;
    zx::asset_protocol_handler(zx::img_cache_of(fx.app), asset(url("/logo.png")), [&](AssetResponse r) {
        on_main = fx.loop.on_main_thread();
        answer = std::move(r);
    });
    // The answer arrives while this call runs the main loop, so the callback can write the two
    // locals without a lock and finds them still in scope.
    ASSERT_TRUE(fx.loop.pump_until([&] { return answer.has_value(); }));
    EXPECT_TRUE(on_main);
    EXPECT_EQ(answer->status, 200);
}

// Pages ask for images by the thousand: the cache's work runs on threads of its own, so that
// downloads from a stalled image host never keep a command of the shared blocking pool waiting.
TEST(ImgCacheWork, StalledImagesLeaveTheBlockingPoolFree) {
    zx::test::TempDir tmp;
    zx::test::TestServer stalled;
    // Headers arrive but the body does not, so a download occupies its thread until the server
    // stops.
    stalled.route("*", TestResponse{.content_type = "image/png", .stall_after_headers = true});
    auto runtime = zx::Runtime::create(2, 2);
    zx::ImgCacheWork work(2);
    const zx::ImgCache cache{runtime.get(), tmp / "data", nullptr, &work};
    std::atomic<int> answered = 0;
    for (int i = 0; i < 4; ++i) {
        const std::string uri = asset(stalled.base_url() + "/poster" + std::to_string(i) + ".png");
        boost::asio::co_spawn(runtime->executor(), zx::img_cache_protocol_handle(cache, uri),
                              [&answered](std::exception_ptr, AssetResponse) { ++answered; });
    }
    // Waits up to 20 seconds, 2000 steps of 10 ms. If the job below started earlier, it could run
    // before the cache's threads are taken and would prove nothing.
    for (int i = 0; i < 2000 && stalled.request_count() < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(stalled.request_count(), 2u) << "two downloads hold the cache's two threads";

    std::promise<int> ran;
    auto job = [&] { return runtime->run_blocking([&answered] { return answered.load(); }); };
    boost::asio::co_spawn(runtime->executor(), job(), [&ran](std::exception_ptr, int seen) { ran.set_value(seen); });
    auto done = ran.get_future();
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "the blocking pool waited for the images";
    EXPECT_EQ(done.get(), 0) << "it ran while every image still waited";

    // Stopping the server ends the stalled downloads, which lets the two queued images run and
    // fail as well. The wait matters because the completion handlers write to answered, a local.
    stalled.stop();
    for (int i = 0; i < 3000 && answered < 4; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(answered, 4);
    runtime->stop_and_join();
}

}  // namespace

// The shared client keeps its connections: the misses of a page full of posters from one host
// travel over one connection instead of one each.
TEST_F(AssetScheme, SharedClientReusesItsConnections) {
    // The paths are new, so none of them is in the cache, and the shared client's settings apply
    // instead of those in handle().
    for (const char* path : {"/logo.png", "/odd", "/big"}) {
        server.route(std::string(path) + "-again", TestResponse{.body = "IMG", .content_type = "image/png"});
        EXPECT_EQ(handle_with(asset(url(std::string(path) + "-again")), zx::img_cache_http_client()).status, 200);
    }
    ASSERT_EQ(server.request_count(), 3u);
    for (const auto& request : server.requests()) EXPECT_EQ(request.connection, server.requests().front().connection);
}
