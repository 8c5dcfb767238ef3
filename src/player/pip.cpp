/*
 * Works out where the pip window goes, keeps it at 16:9 while it is resized, and stores its
 * rectangle as JSON. `PipBoundsWatch` turns repeated observations into one rectangle to save once
 * the window has been still. `PipStateFile` numbers each rectangle and writes one at a time, so an
 * older one does not replace a newer one. When `queue` returns true, its caller must see that
 * `write_queued` runs.
 */
#include "player/pip.h"

#include <algorithm>
#include <iostream>
#include <limits>

#include "util/atomic_write.h"
#include "util/json.h"
#include "util/state_file.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

std::optional<int32_t> int32_of(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    // Large unsigned values are compared before any signed read: 18446744073709551615 read as
    // int64_t would become -1 and pass the range check below.
    if (it->is_number_unsigned()) {
        const auto v = it->get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
        return static_cast<int32_t>(v);
    }
    const auto v = it->get<int64_t>();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(v);
}

// Summed in 64 bits, since a stored position plus its size can pass the int32 limit: 2147483000 +
// 1000 is 2147484000, above 2147483647.
int64_t right(const ScreenRect& r) { return int64_t(r.x) + r.w; }
int64_t bottom(const ScreenRect& r) { return int64_t(r.y) + r.h; }

// Distance from `r` to `area` (0 when they overlap), to pick the nearest work area.
int64_t gap(const ScreenRect& r, const ScreenRect& area) {
    const int64_t dx = std::max<int64_t>({0, int64_t(area.x) - right(r), int64_t(r.x) - right(area)});
    const int64_t dy = std::max<int64_t>({0, int64_t(area.y) - bottom(r), int64_t(r.y) - bottom(area)});
    // The squared distance orders the areas as the distance would, without a root: 30 across and
    // 40 down give 2500.
    return dx * dx + dy * dy;
}

// The comparisons are strict, so rectangles that only share an edge do not overlap.
bool overlaps(const ScreenRect& r, const ScreenRect& area) {
    return r.x < right(area) && area.x < right(r) && r.y < bottom(area) && area.y < bottom(r);
}

}  // namespace

std::optional<ScreenRect> pip_bounds_parse(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto x = int32_of(*parsed, "x"), y = int32_of(*parsed, "y");
    auto w = int32_of(*parsed, "w"), h = int32_of(*parsed, "h");
    if (!x || !y || !w || !h) return std::nullopt;
    return ScreenRect{*x, *y, *w, *h};
}

bool pip_bounds_usable(const ScreenRect& r) { return r.w >= kPipMinWidth && r.h >= kPipMinHeight; }

std::string pip_bounds_text(const ScreenRect& r) {
    json j = json::object();
    j["x"] = r.x;
    j["y"] = r.y;
    j["w"] = r.w;
    j["h"] = r.h;
    return j.dump(2);
}

ScreenRect pip_default_rect(const std::optional<ScreenRect>& work_area) {
    if (!work_area) return {100, 100, 480, 270};
    // 496 and 286 are the size 480 × 270 plus a margin of 16 from the right and bottom edges. A
    // 1920 × 1080 area at the origin gives x = 1424 and y = 794.
    return {static_cast<int32_t>(right(*work_area) - 496), static_cast<int32_t>(bottom(*work_area) - 286), 480, 270};
}

ScreenRect centred_window_rect(const std::optional<ScreenRect>& area, int32_t fallback_x, int32_t fallback_y) {
    if (!area) return {fallback_x, fallback_y, 1280, 720};
    // The size shrinks to a smaller area, which the window then fills. In 1920 × 1080 at the
    // origin, 1280 × 720 lands at 320, 180.
    const int32_t w = std::min(area->w, 1280);
    const int32_t h = std::min(area->h, 720);
    return {area->x + (area->w - w) / 2, area->y + (area->h - h) / 2, w, h};
}

// A rectangle that overlaps some area, even by one pixel, comes back unchanged. Otherwise it moves
// into the nearest area, the first of the list on a tie.
ScreenRect onto_work_areas(const ScreenRect& r, const std::vector<ScreenRect>& work_areas) {
    if (work_areas.empty()) return r;
    for (const auto& area : work_areas)
        if (overlaps(r, area)) return r;
    const ScreenRect* nearest = &work_areas.front();
    for (const auto& area : work_areas)
        if (gap(r, area) < gap(r, *nearest)) nearest = &area;
    ScreenRect out = r;
    // The size is cut before the position is clamped, as std::clamp needs its upper bound not to
    // be below its lower one. A width of 480 at x = 3000 beside a 1920-wide area at 0 is clamped
    // to 1440.
    out.w = std::min(r.w, nearest->w);
    out.h = std::min(r.h, nearest->h);
    out.x = static_cast<int32_t>(std::clamp<int64_t>(r.x, nearest->x, right(*nearest) - out.w));
    out.y = static_cast<int32_t>(std::clamp<int64_t>(r.y, nearest->y, bottom(*nearest) - out.h));
    return out;
}

ScreenRect window_rect_min(const ScreenRect& r) {
    return {r.x, r.y, std::max(r.w, kPipMinWidth), std::max(r.h, kPipMinHeight)};
}

ScreenRect pip_sizing(const ScreenRect& proposed, WindowEdge edge) {
    int64_t w = std::max<int64_t>(proposed.w, kPipMinWidth);
    int64_t h = std::max<int64_t>(proposed.h, kPipMinHeight);
    switch (edge) {
    case WindowEdge::Left:
    case WindowEdge::Right:
        h = w * 9 / 16;
        break;
    case WindowEdge::Top:
    case WindowEdge::Bottom:
        w = h * 16 / 9;
        break;
    default:
        // At a corner the side that asks for the larger window wins: 640 × 300 becomes 640 × 360,
        // while 640 × 400 becomes 711 × 400.
        if (w * 9 / 16 > h)
            h = w * 9 / 16;
        else
            w = h * 16 / 9;
        break;
    }
    // The side derived from the ratio has not been held to its minimum, so it is checked again
    // here, and both sides fall back together.
    if (w < kPipMinWidth || h < kPipMinHeight) {
        w = kPipMinWidth;
        h = kPipMinHeight;
    }
    const bool left_moves = edge == WindowEdge::Left || edge == WindowEdge::TopLeft || edge == WindowEdge::BottomLeft;
    const bool top_moves = edge == WindowEdge::Top || edge == WindowEdge::TopLeft || edge == WindowEdge::TopRight;
    ScreenRect out = proposed;
    out.w = static_cast<int32_t>(w);
    out.h = static_cast<int32_t>(h);
    // Keeps the opposite edge in place: a proposal at x = 100 with width 500 ends at 600, so a
    // final width of 480 moves x to 120.
    if (left_moves) out.x = static_cast<int32_t>(right(proposed) - w);
    if (top_moves) out.y = static_cast<int32_t>(bottom(proposed) - h);
    return out;
}

std::optional<ScreenRect> PipBoundsWatch::observe(const std::optional<ScreenRect>& rect, int64_t now_ms) {
    if (!rect) {
        m_observed.reset();
        m_saved.reset();
        m_stable_since.reset();
        return std::nullopt;
    }
    if (!m_observed) {
        m_observed = rect;
        // The first rectangle counts as already saved, so merely opening the window causes no
        // write.
        m_saved = rect;
        m_stable_since.reset();
        return std::nullopt;
    }
    if (!(*rect == *m_observed)) {
        m_observed = rect;
        // Each change restarts the wait, so a drag gives one rectangle at its end and not one per
        // step.
        m_stable_since = now_ms;
        return std::nullopt;
    }
    if (m_stable_since && now_ms - *m_stable_since >= kPipStillMs) {
        m_stable_since.reset();
        // A window moved and put back where it was last saved needs no write.
        if (m_saved && *m_saved == *rect) return std::nullopt;
        m_saved = rect;
        return rect;
    }
    return std::nullopt;
}

std::optional<ScreenRect> PipStateFile::load(int64_t now_secs) const {
    StateFileText file = state_file_read(m_path, kPipStateMaxBytes);
    if (file.status == StateFileStatus::Missing) return std::nullopt;
    auto bounds = file.status == StateFileStatus::Read ? pip_bounds_parse(file.text) : std::nullopt;
    if (!bounds) {
        // Moved out of the way, so that the next save never writes over what could not be read.
        const auto status = file.status == StateFileStatus::Read ? StateFileStatus::Invalid : file.status;
        const std::string reason = status == StateFileStatus::Invalid ? "géométrie attendue" : file.error;
        auto aside = state_file_set_aside(m_path, kSetAsideUnreadable, now_secs);
        std::cerr << "[pip] " << state_file_problem(m_path, status, reason)
                  << (aside ? " ; mis de côté sous " + path_display(aside->filename()) : " ; " + aside.error())
                  << " : géométrie par défaut" << std::endl;
        return std::nullopt;
    }
    // A readable rectangle that is too small is ignored, but its file stays where it is.
    if (!pip_bounds_usable(*bounds)) return std::nullopt;
    return bounds;
}

Result<void> PipStateFile::save(const ScreenRect& r) {
    uint64_t number = 0;
    {
        std::lock_guard lock(m_lock);
        // The number is taken before the write, so this save outranks a rectangle queued earlier
        // that is still waiting.
        number = ++m_last_number;
    }
    return write(r, number);
}

bool PipStateFile::queue(const ScreenRect& r) {
    std::lock_guard lock(m_lock);
    // A newer rectangle replaces the one waiting. The result is true only when no writer has been
    // asked for, so one writer serves a burst of calls.
    m_queued = std::pair{r, ++m_last_number};
    if (m_writer_asked) return false;
    m_writer_asked = true;
    return true;
}

void PipStateFile::write_queued() {
    for (;;) {
        std::pair<ScreenRect, uint64_t> next;
        {
            std::lock_guard lock(m_lock);
            if (!m_queued) {
                // Cleared under the same lock as the check for an empty queue, so a rectangle
                // queued right after makes `queue` return true and is not left without a writer.
                m_writer_asked = false;
                return;
            }
            next = *m_queued;
            m_queued.reset();
        }
        if (auto saved = write(next.first, next.second); !saved)
            std::cerr << "[pip] sauvegarde : " << saved.error() << std::endl;
    }
}

Result<void> PipStateFile::write(const ScreenRect& r, uint64_t number) {
    // Separate from `m_lock`, so `queue` does not wait for the disk.
    std::lock_guard hold(m_write_lock);
    // A later rectangle is on disk already (a save made while this one waited).
    if (number <= m_written_number) return {};
    // Set before the write, so even when it fails an older rectangle is not written afterwards.
    m_written_number = number;
    // Whole or not at all, and private like every other state file.
    auto written = storage_write_atomic(m_path, pip_bounds_text(r));
    if (!written) return make_error("write: " + written.error());
    return {};
}

}  // namespace zx
