#pragma once
// A fake Xtream-Codes provider on the loopback test server, for tests and for trying the
// program by hand (`make demo-provider`).
//
// Routes, for the account `username`/`password`:
//   /player_api.php            login answer and the actions get_live_categories,
//                              get_vod_categories, get_series_categories, get_live_streams,
//                              get_vod_streams, get_series (each with an optional category_id),
//                              get_vod_info, get_series_info, get_short_epg
//   /xmltv.php                 the XMLTV guide of every channel with a guide id
//   /get.php                   the M3U playlist of the live channels
//   /live/U/P/N.ts             an endless MPEG-TS: the looping clip with its clock running on
//                              (PCR, PTS and DTS continue from pass to pass), a first burst of
//                              `live_burst_secs`, then paced in real time
//   /live/U/P/N.m3u8           a live HLS playlist whose segments (/hls/U/P/N/SEQ.ts) are the clip
//   /movie/U/P/N.ext, /series/U/P/N.ext   the test clip, once; or, with `film_bytes`, films of
//                              that length (the clip again and again, made as it is sent, its
//                              clock running on from pass to pass as in one long film)
//   /streaming/timeshift.php   catch-up of a channel with an archive, paced like live; checked as a
//                              panel does: stream, start ("YYYY-MM-DD:HH-MM", UTC, within the
//                              archive and not ahead of now) and duration (whole minutes) or 400/404
//   /images/...                a small PNG for every picture of the catalogue
// Like a real panel, the media routes percent-decode the user name and password of the path and
// answer 404 for an id that does not exist or an extension that is not the item's own container
// (live: "ts" or "m3u8"), 401 for wrong credentials and 403 when the account is not active or all
// its connections are in use.
// The catalogue is as messy as real ones: some films and channels carry `stream_id` as a string,
// some `category_id` as a number or null, and the film and series answers start with a UTF-8
// byte-order mark.
// Failure routes: a path prefix in front of any of the above, so that a "server" typed as
// http://127.0.0.1:PORT/block/geo gets the failure:
//   /status/NNN                that status (401 and 403 with a Cloudflare page as body)
//   /block/geo, /block/captcha, /block/cloudflare   a 200 block page
//   /stall                     the head and a partial body, then nothing
//   /hang                      no answer at all
//   /oversize/N                a valid JSON answer of exactly N bytes
//   /redirect, /redirect-loop, /redirect-ftp        a 302 to the route, to itself, to ftp://
//   /empty, /garbage, /notutf8 a 200 body that is empty, not JSON, not UTF-8
//   /slow                      the right answer, in small pieces 200 ms apart
//   /jumping                   live and catch-up streams as a broken source sends them: the clip
//                              looped as it is, its timestamps going back to its start every pass,
//                              with no first burst
//   /late-picture              live streams whose picture comes late: the sound and the stream's
//                              description at once, the picture from `release_late_pictures()` on
// Wrong credentials get {"user_info":{"auth":0}} from player_api.php and 401 elsewhere.
//
// The catalogue is generated from a fixed seed: the same sizes give the same catalogue.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/test_server.h"

namespace zx::test {

struct FakeCatalogueSize {
    int live_channels = 60;
    int films = 200;
    int series = 20;
    int categories_per_kind = 6;
    int seasons_per_series = 2;
    int episodes_per_season = 5;
    // Guide span around now, in hours, and the length of one programme.
    int guide_hours_before = 24;
    int guide_hours_after = 24;
    int programme_minutes = 60;

    // The catalogue of the benchmarks and of `make demo-provider`.
    static FakeCatalogueSize large() {
        return {.live_channels = 5000, .films = 100000, .series = 5000, .categories_per_kind = 24};
    }
};

// What the login answer says of the account, and what the media routes then allow.
struct FakeAccount {
    // "Active", "Expired", "Banned" or "Disabled". Banned and disabled accounts are refused at
    // login (auth 0); an expired one logs in with its status and an empty catalogue.
    std::string status = "Active";
    int max_connections = 2;
    // Connections that other devices already hold: at max_connections every stream is refused.
    int connections_in_use = 0;
};

struct FakeProviderOptions {
    std::string username = "demo";
    std::string password = "demo";
    FakeCatalogueSize size;
    FakeAccount account;
    unsigned short port = 0;
    // The current time of the guide and the short EPG, in Unix seconds; empty: the system clock.
    std::function<int64_t()> now_secs;
    // Seconds of a live stream sent at once when a player connects, as live servers do.
    int live_burst_secs = 3;
    // The length of every film, in bytes; 0: one pass of the test clip. Either way, films and
    // episodes answer "Range: bytes=FROM-[TO]" requests with 206 and Content-Range.
    uint64_t film_bytes = 0;
    // The media routes refuse as some panels do: no Content-Type, and a body that repeats the
    // address asked for and the account's login.
    bool echo_media_errors = false;
};

class FakeProvider {
public:
    explicit FakeProvider(FakeProviderOptions options = {});
    ~FakeProvider();
    FakeProvider(const FakeProvider&) = delete;
    FakeProvider& operator=(const FakeProvider&) = delete;

    // "http://127.0.0.1:PORT"
    std::string server() const;
    const std::string& username() const;
    const std::string& password() const;
    TestServer& http() { return *m_server; }
    // Every request received, with its query and headers (User-Agent among them).
    std::vector<TestRequest> requests() const { return m_server->requests(); }

    // Answers one player API action (the login when `action` is "") with `handler` instead.
    void override_action(const std::string& action, TestHandler handler);

    // Episode ids of the catalogue: series S (from 1), season s, episode e (both from 1).
    static int64_t episode_id(int64_t series, int season, int episode) {
        return series * 1000 + season * 100 + episode;
    }

    // The answer bodies, as the routes send them (for tests and the benchmark's figures).
    std::string player_api_body(const std::string& action, const std::string& category_id = "") const;
    std::string xmltv_body() const;

    // The live streams of the /late-picture route carry their picture from now on.
    void release_late_pictures();

    // Builds the looping test clip with ffmpeg now rather than on the first media request.
    // Gives false (and writes why to stderr) when ffmpeg could not make it.
    bool prepare_media();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::unique_ptr<TestServer> m_server;
};

}  // namespace zx::test
