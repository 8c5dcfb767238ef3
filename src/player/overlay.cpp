/*
 * Applies the overlay page's commands to the overlay and video windows and keeps the metadata the
 * page reads. `show_overlay` stores the metadata before it refreshes or builds the window, so the
 * page finds the new record when it asks. Cursor, shape and title-bar changes go through
 * `in_order`, which drops those that arrive late.
 */
#include "player/overlay.h"

#include <utility>

#include "player/video_window.h"

namespace zx {

template <typename Apply>
auto PlayerChrome::in_order(Kind kind, std::optional<uint64_t> seq, Apply&& apply) -> decltype(apply()) {
    std::lock_guard lock(m_order);
    if (seq) {
        // With 5 applied last, a late 4 or a repeated 5 is dropped and returns a default result,
        // which for Result<void> is success. The record starts at 0, so the page's numbers must
        // start at 1. A number counts as used even if `apply` then fails.
        if (*seq <= m_last_seq[kind]) return decltype(apply())();
        m_last_seq[kind] = *seq;
    }
    return apply();
}

Result<void> PlayerChrome::show_overlay(PlayerMetadata metadata) {
    if (pinned.load()) return {};
    m_metadata.set(std::move(metadata));
    if (m_overlay.exists()) {
        m_overlay.emit_refresh();
        m_overlay.hide_until_placed();
    } else {
        auto created = m_overlay.create_hidden();
        if (!created) return make_error("Création overlay : " + created.error());
        // A new page counts its commands from one again.
        std::lock_guard lock(m_order);
        m_last_seq.fill(0);
    }
    m_overlay.start_follow();
    return {};
}

void PlayerChrome::hide_overlay() {
    if (m_overlay.exists()) m_overlay.close();
    m_metadata.clear();
}

void PlayerChrome::close_overlay() {
    if (m_overlay.exists()) m_overlay.close();
}

void PlayerChrome::update_adjacency(bool has_prev, bool has_next) {
    if (m_metadata.update_adjacency(has_prev, has_next) && m_overlay.exists()) m_overlay.emit_refresh();
}

Result<void> PlayerChrome::set_cursor_visible(bool visible, std::optional<uint64_t> seq) {
    return in_order(kCursor, seq, [&]() -> Result<void> {
        if (!m_overlay.exists()) return {};
        return m_overlay.set_cursor_visible(visible);
    });
}

Result<void> PlayerChrome::set_shape(const json& rects, std::optional<uint64_t> seq) {
    auto invalid = [] { return make_error("Forme invalide"); };
    if (!rects.is_array()) return invalid();
    std::vector<std::array<int32_t, 4>> shape;
    for (const auto& r : rects) {
        if (!r.is_array() || r.size() != 4) return invalid();
        std::array<int32_t, 4> v{};
        for (size_t i = 0; i < 4; ++i) {
            if (!r[i].is_number_integer()) return invalid();
            const int64_t n = r[i].get<int64_t>();
            // Indexes 2 and 3 are width and height, which may be zero but not negative; x and y
            // may be. One bad rectangle refuses the whole list before the window or the sequence
            // number is touched.
            if (n < -100000 || n > 100000 || (i >= 2 && n < 0)) return invalid();
            v[i] = static_cast<int32_t>(n);
        }
        shape.push_back(v);
    }
    in_order(kShape, seq, [&] {
        if (m_overlay.exists()) m_overlay.set_shape(shape);
    });
    return {};
}

void PlayerChrome::set_chrome_visible(bool visible, VideoWindow& window, std::optional<uint64_t> seq) {
    in_order(kTitleBar, seq, [&] {
        if (visible == m_chrome_visible.load() || pinned.load()) return;
        // The flag follows only a change the window accepted, so after a refusal the next call
        // with the same value is not taken for a repeat.
        if (window.set_decorated(visible)) m_chrome_visible = visible;
    });
}

std::optional<WindowEdge> window_edge_from_name(std::string_view name) {
    static constexpr std::pair<std::string_view, WindowEdge> kEdges[] = {
        {"left", WindowEdge::Left},
        {"right", WindowEdge::Right},
        {"top", WindowEdge::Top},
        {"bottom", WindowEdge::Bottom},
        {"top-left", WindowEdge::TopLeft},
        {"top-right", WindowEdge::TopRight},
        {"bottom-left", WindowEdge::BottomLeft},
        {"bottom-right", WindowEdge::BottomRight},
    };
    for (const auto& [text, edge] : kEdges)
        if (text == name) return edge;
    return std::nullopt;
}

}  // namespace zx
