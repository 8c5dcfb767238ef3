#pragma once
// The overlay: the transparent page window "player-overlay" that shows the controls and titles
// over the video window, and the record of what is playing that it reads.
//
// OverlayWindow is the window as the player's logic sees it; the GTK back end
// (gtk_overlay_window.h) builds it over the video window and keeps it following that window,
// NullOverlayWindow records the calls for tests. PlayerChrome holds the rules of the commands.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "player/metadata.h"
#include "util/result.h"

namespace zx {

class VideoWindow;

class OverlayWindow {
public:
    virtual ~OverlayWindow() = default;
    virtual bool exists() = 0;
    // Builds the window, hidden; the error is the shell's.
    virtual Result<void> create_hidden() = 0;
    // Hides the window and forgets that it was placed: the follower places it over the video
    // window again and shows it once that window has settled.
    virtual void hide_until_placed() = 0;
    // Starts the follower unless one runs; it ends by itself once the window is gone.
    virtual void start_follow() = 0;
    // Destroys the window when it exists.
    virtual void close() = 0;
    virtual Result<void> set_cursor_visible(bool visible) = 0;
    // "overlay-refresh" to every window.
    virtual void emit_refresh() = 0;
    // The rectangles the page draws in (window pixels). Where the screen is not composited the
    // window is cut to them, so that the video shows through everywhere else; where it is, the
    // window stays whole and its transparent pixels show the video.
    virtual void set_shape(const std::vector<std::array<int32_t, 4>>& rects) = 0;
};

class NullOverlayWindow final : public OverlayWindow {
public:
    bool exists() override { return present; }
    Result<void> create_hidden() override {
        if (create_error) return make_error(*create_error);
        present = true;
        ++created;
        return {};
    }
    void hide_until_placed() override { ++rehidden; }
    void start_follow() override { ++follow_starts; }
    void close() override { present = false; }
    Result<void> set_cursor_visible(bool visible) override {
        cursor_visible = visible;
        return {};
    }
    void emit_refresh() override { ++refreshes; }
    void set_shape(const std::vector<std::array<int32_t, 4>>& rects) override { shape = rects; }

    bool present = false;
    std::optional<std::string> create_error;
    int created = 0, rehidden = 0, follow_starts = 0, refreshes = 0;
    bool cursor_visible = true;
    std::vector<std::array<int32_t, 4>> shape;
};

class PlayerChrome {
public:
    explicit PlayerChrome(OverlayWindow& overlay) : m_overlay(overlay) {}

    // Stores the metadata and shows the overlay for it: an existing window is told to reload
    // and placed again, a missing one is built. Nothing happens while the player is pinned.
    Result<void> show_overlay(PlayerMetadata metadata);
    // Closes the overlay window and empties the record (also the close of the player).
    void hide_overlay();
    // Closes the overlay window only (the pinned mode has none).
    void close_overlay();
    void update_adjacency(bool has_prev, bool has_next);
    std::optional<PlayerMetadata> metadata() const { return m_metadata.snapshot(); }
    // The page's commands below run on the blocking pool, so two of one kind may arrive in either
    // order. Each may carry the page's sequence number (`seq`): one older than the last of its kind
    // applied since the overlay window was built is dropped, and the check and the change are
    // one step. Without a number the command is applied.
    Result<void> set_cursor_visible(bool visible, std::optional<uint64_t> seq = std::nullopt);
    // The rectangles the overlay's page draws in: [x, y, width, height] each, in its window's
    // pixels, none negative in size. "Forme invalide" for anything else.
    Result<void> set_shape(const json& rects, std::optional<uint64_t> seq = std::nullopt);
    // Shows or hides the video window's title bar with the overlay's controls; left alone while
    // pinned or maximised (the next call tries again). In fullscreen the window keeps the wish
    // and applies it when it leaves fullscreen.
    void set_chrome_visible(bool visible, VideoWindow& window, std::optional<uint64_t> seq = std::nullopt);

    // Set while the video window sits inside the main window.
    std::atomic<bool> pinned{false};

private:
    enum Kind { kCursor, kShape, kTitleBar, kKinds };
    // Runs `apply` under the order lock unless `seq` is older than the last of `kind` applied.
    template <typename Apply>
    auto in_order(Kind kind, std::optional<uint64_t> seq, Apply&& apply) -> decltype(apply());

    OverlayWindow& m_overlay;
    MetadataSlot m_metadata;
    std::atomic<bool> m_chrome_visible{true};
    std::mutex m_order;
    std::array<uint64_t, kKinds> m_last_seq{};  // under m_order; zero for a new page
};

}  // namespace zx
