// The record of what is playing as the pages send it, and the overlay commands' rules over a
// window that only records what it is asked.

#include <gtest/gtest.h>

#include "core/command_args.h"
#include "player/overlay.h"
#include "player/video_window.h"

namespace zx {
namespace {

Result<PlayerMetadata> decode_show(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed) return parsed.take_error();
    return Args("player_show_overlay", std::move(parsed.value())).required<PlayerMetadata>("metadata");
}

std::vector<std::string> keys_of(const json& j) {
    std::vector<std::string> keys;
    for (auto& [k, _] : j.items()) keys.push_back(k);
    return keys;
}

TEST(PlayerMetadata, ReadAndWrittenBack) {
    const std::vector<std::string> order = {
        "kind",         "title",        "subtitle",   "detail",       "logoUrl",       "posterUrl", "category",
        "epgNowTitle",  "epgNowStart",  "epgNowStop", "epgNextTitle", "epgNextStart",  "hasPrev",   "hasNext",
        "channelIndex", "channelTotal", "hasCatchup", "catchupDays",  "timeshiftStart"};
    struct Case {
        const char* input;
        const char* written;  // empty: refused
        const char* error;
    };
    const Case cases[] = {
        // Only the two required keys: every other key written, null or false.
        {R"({"metadata":{"kind":"live","title":"TF1"}})",
         R"({"kind":"live","title":"TF1","subtitle":null,"detail":null,"logoUrl":null,"posterUrl":null,)"
         R"("category":null,"epgNowTitle":null,"epgNowStart":null,"epgNowStop":null,"epgNextTitle":null,)"
         R"("epgNextStart":null,"hasPrev":false,"hasNext":false,"channelIndex":null,"channelTotal":null,)"
         R"("hasCatchup":false,"catchupDays":null,"timeshiftStart":null})",
         ""},
        // Everything given, in another order, with an unknown key and explicit nulls.
        {R"({"metadata":{"timeshiftStart":-5,"hasNext":true,"title":"Série","kind":"series","extra":[1],)"
         R"("subtitle":"Saison 02 · Épisode 03","detail":null,"epgNowStart":1700000000,"epgNowStop":1700003600,)"
         R"("channelIndex":3,"channelTotal":4294967295,"hasPrev":null,"hasCatchup":true,"catchupDays":7}})",
         R"({"kind":"series","title":"Série","subtitle":"Saison 02 · Épisode 03","detail":null,"logoUrl":null,)"
         R"("posterUrl":null,"category":null,"epgNowTitle":null,"epgNowStart":1700000000,"epgNowStop":1700003600,)"
         R"("epgNextTitle":null,"epgNextStart":null,"hasPrev":false,"hasNext":true,"channelIndex":3,)"
         R"("channelTotal":4294967295,"hasCatchup":true,"catchupDays":7,"timeshiftStart":-5})",
         ""},
        {R"({"metadata":{"kind":"live"}})", "", "missing field `title`"},
        {R"({"metadata":{"title":"TF1","kind":null}})", "", "missing field `kind`"},
        {R"({"metadata":{"kind":"live","title":"TF1","title":"M6"}})", "", "duplicate field `title`"},
        {R"({"metadata":{"kind":"live","title":"TF1","channelIndex":-1}})", "", "expected u32"},
        {R"({"metadata":{"kind":"live","title":"TF1","channelTotal":4294967296}})", "", "expected u32"},
        {R"({"metadata":{"kind":"live","title":"TF1","epgNowStart":1.5}})", "", "expected i64"},
        {R"({"metadata":{"kind":"live","title":"TF1","hasNext":"yes"}})", "", "expected a boolean"},
        {R"({"metadata":{"kind":"live","title":7}})", "", "expected a string"},
        {R"({"metadata":["live","TF1"]})", "", "invalid type"},
        {R"({})", "", "missing required key metadata"},
    };
    for (const auto& c : cases) {
        auto m = decode_show(c.input);
        if (*c.written) {
            ASSERT_TRUE(m) << c.input << ": " << m.error();
            const json written = player_metadata_json(*m);
            EXPECT_EQ(written.dump(), json::parse(c.written).dump()) << c.input;
            EXPECT_EQ(keys_of(written), order);
            EXPECT_EQ(player_metadata_from_json(written).value(), *m) << "read back";
        } else {
            ASSERT_FALSE(m) << c.input;
            EXPECT_NE(m.error().find(c.error), std::string::npos) << c.input << ": " << m.error();
            EXPECT_EQ(m.error().rfind("invalid args `metadata` for command `player_show_overlay`", 0), 0u) << m.error();
        }
    }
}

PlayerMetadata channel(const char* title) {
    PlayerMetadata m;
    m.kind = "live";
    m.title = title;
    return m;
}

TEST(PlayerOverlay, ShowBuildsOnceThenRefreshes) {
    NullOverlayWindow window;
    PlayerChrome chrome(window);

    // Nothing to update before the first show: no event.
    chrome.update_adjacency(true, true);
    EXPECT_FALSE(chrome.metadata());
    EXPECT_EQ(window.refreshes, 0);

    ASSERT_TRUE(chrome.show_overlay(channel("TF1")));
    EXPECT_EQ(window.created, 1);
    EXPECT_EQ(window.refreshes, 0) << "a new page reads the record itself";
    EXPECT_EQ(window.rehidden, 0);

    ASSERT_TRUE(chrome.show_overlay(channel("M6")));
    EXPECT_EQ(window.created, 1);
    EXPECT_EQ(window.refreshes, 1);
    EXPECT_EQ(window.rehidden, 1) << "placed again before it shows";
    EXPECT_EQ(chrome.metadata()->title, "M6");
    EXPECT_EQ(window.follow_starts, 2) << "each show asks; the window keeps one follower";

    chrome.update_adjacency(true, false);
    EXPECT_TRUE(chrome.metadata()->has_prev);
    EXPECT_FALSE(chrome.metadata()->has_next);
    EXPECT_EQ(window.refreshes, 2);

    ASSERT_TRUE(chrome.set_cursor_visible(false));
    EXPECT_FALSE(window.cursor_visible);

    chrome.hide_overlay();
    EXPECT_FALSE(window.exists());
    EXPECT_FALSE(chrome.metadata());
    // Hiding again without a window still succeeds; the cursor call has nothing to change.
    chrome.hide_overlay();
    ASSERT_TRUE(chrome.set_cursor_visible(true));
    EXPECT_FALSE(window.cursor_visible);
}

TEST(PlayerOverlay, PinnedAndFailedBuildsKeepTheirState) {
    NullOverlayWindow window;
    PlayerChrome chrome(window);
    ASSERT_TRUE(chrome.show_overlay(channel("TF1")));
    window.close();

    // While pinned nothing is stored and no window is touched.
    chrome.pinned = true;
    ASSERT_TRUE(chrome.show_overlay(channel("M6")));
    EXPECT_EQ(chrome.metadata()->title, "TF1");
    EXPECT_EQ(window.created, 1);
    EXPECT_EQ(window.follow_starts, 1);
    chrome.pinned = false;

    // A window that cannot be built: the record stays, no follower starts.
    window.create_error = "no display";
    auto shown = chrome.show_overlay(channel("Arte"));
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "Création overlay : no display");
    EXPECT_EQ(chrome.metadata()->title, "Arte");
    EXPECT_EQ(window.follow_starts, 1);
}

// A video window whose title bar the test can watch.
class TitleBarWindow final : public VideoWindow {
public:
    Result<std::optional<int64_t>> prepare() override { return std::optional<int64_t>{}; }
    void bring_to_front() override {}
    void hide() override {}
    Result<void> set_fullscreen(bool on) override {
        fullscreen = on;
        return {};
    }
    bool is_fullscreen() override { return fullscreen; }
    Result<void> begin_move() override { return {}; }
    Result<void> begin_resize(WindowEdge) override { return {}; }
    Result<void> minimize() override { return {}; }
    Result<void> toggle_maximize() override { return {}; }
    bool set_decorated(bool on) override {
        if (maximized) return false;
        decorated = on;
        ++changes;
        return true;
    }
    bool exists() override { return true; }
    std::optional<ScreenRect> frame_rect() override { return std::nullopt; }
    std::optional<ScreenRect> work_area(bool) override { return std::nullopt; }
    std::optional<ScreenRect> monitor_rect() override { return std::nullopt; }
    std::vector<ScreenRect> work_areas() override { return {}; }
    Result<void> set_mode(VideoWindowMode, std::optional<ScreenRect>, bool) override { return {}; }
    void place(const ScreenRect&) override {}
    std::optional<ScreenRect> normal_rect() override { return std::nullopt; }
    void show_passive() override {}
    bool fullscreen = false, maximized = false, decorated = true;
    int changes = 0;
};

TEST(PlayerOverlay, TitleBarFollowsTheControls) {
    NullOverlayWindow overlay;
    PlayerChrome chrome(overlay);
    TitleBarWindow window;

    chrome.set_chrome_visible(true, window);
    EXPECT_EQ(window.changes, 0) << "visible from the start";

    // Left alone maximised or pinned; the next call tries again.
    window.maximized = true;
    chrome.set_chrome_visible(false, window);
    window.maximized = false;
    chrome.pinned = true;
    chrome.set_chrome_visible(false, window);
    chrome.pinned = false;
    EXPECT_EQ(window.changes, 0);

    chrome.set_chrome_visible(false, window);
    EXPECT_FALSE(window.decorated);
    chrome.set_chrome_visible(false, window);
    EXPECT_EQ(window.changes, 1);
    // In fullscreen the wish still goes to the window, which keeps it for the way out.
    window.fullscreen = true;
    chrome.set_chrome_visible(true, window);
    EXPECT_TRUE(window.decorated);
}

// The page's commands run on a pool and may arrive out of order: the older of two of one kind is
// dropped, each kind counted apart, and a new page counts from one again.
TEST(PlayerOverlay, CommandsOlderThanTheLastAppliedAreDropped) {
    NullOverlayWindow overlay;
    PlayerChrome chrome(overlay);
    TitleBarWindow window;
    ASSERT_TRUE(chrome.show_overlay(channel("TF1")));

    const json bars = json::array({json::array({0, 0, 960, 90})});
    ASSERT_TRUE(chrome.set_shape(bars, 5));
    ASSERT_TRUE(chrome.set_shape(json::array(), 3));
    EXPECT_EQ(overlay.shape.size(), 1u) << "the shape sent before the bars showed came late";
    ASSERT_TRUE(chrome.set_cursor_visible(false, 6));
    ASSERT_TRUE(chrome.set_cursor_visible(true, 4));
    EXPECT_FALSE(overlay.cursor_visible);
    chrome.set_chrome_visible(false, window, 7);
    chrome.set_chrome_visible(true, window, 2);
    EXPECT_FALSE(window.decorated);

    // Newer ones apply, whatever the other kinds' numbers; unnumbered ones always do.
    ASSERT_TRUE(chrome.set_shape(json::array(), 6));
    EXPECT_TRUE(overlay.shape.empty());
    ASSERT_TRUE(chrome.set_cursor_visible(true));
    EXPECT_TRUE(overlay.cursor_visible);

    // The window built again: its page starts from one.
    chrome.hide_overlay();
    ASSERT_TRUE(chrome.show_overlay(channel("M6")));
    ASSERT_TRUE(chrome.set_shape(bars, 1));
    EXPECT_EQ(overlay.shape.size(), 1u);
}

TEST(PlayerOverlay, ResizeEdgesAreExactNames) {
    const std::pair<const char*, std::optional<WindowEdge>> cases[] = {
        {"left", WindowEdge::Left},
        {"right", WindowEdge::Right},
        {"top", WindowEdge::Top},
        {"bottom", WindowEdge::Bottom},
        {"top-left", WindowEdge::TopLeft},
        {"top-right", WindowEdge::TopRight},
        {"bottom-left", WindowEdge::BottomLeft},
        {"bottom-right", WindowEdge::BottomRight},
        {"Top", std::nullopt},
        {"top_left", std::nullopt},
        {"", std::nullopt},
        {"left ", std::nullopt},
    };
    for (const auto& [name, edge] : cases) EXPECT_EQ(window_edge_from_name(name), edge) << name;
}

}  // namespace
}  // namespace zx
