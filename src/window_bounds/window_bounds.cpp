/*
 * Turns the saved window record into JSON text and back, and applies it to a window. Text is
 * parsed strictly, then the object and array forms are both reduced to six pointers in field
 * order, which `read_fields` checks and decodes. Applying goes through BoundsWindow and chooses
 * one of three states: fullscreen, maximized or normal.
 */
#include "window_bounds/window_bounds.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/command_args.h"
#include "util/app_paths.h"

namespace zx {
namespace {

// The order is shared by the array form and the indexes in `read_fields`. The optional field must
// stay last, since the first five are the required ones.
constexpr std::array<std::string_view, 6> kFields = {"x", "y", "width", "height", "maximized", "fullscreen"};

template <typename T>
Result<void> read_field(const json& value, std::string_view field, T& out) {
    // `out` is written only after a successful decode; an error gets the field's name in front.
    auto decoded = ArgDecode<T>::decode(value);
    if (!decoded) return make_error(fmt::format("field `{}`: {}", field, decoded.error()));
    out = *decoded;
    return {};
}

// Reads the values in declared order; `values[i]` is null when the field is absent.
Result<WindowBounds> read_fields(const std::array<const json*, 6>& values) {
    WindowBounds b;
    // Presence is checked for the five required fields before any decoding, so a missing `height`
    // is reported ahead of a malformed `x`.
    for (size_t i = 0; i < 5; ++i) {
        if (!values[i]) return make_error(fmt::format("missing field `{}`", kFields[i]));
    }
    ZX_TRY_VOID(read_field(*values[0], kFields[0], b.x));
    ZX_TRY_VOID(read_field(*values[1], kFields[1], b.y));
    ZX_TRY_VOID(read_field(*values[2], kFields[2], b.width));
    ZX_TRY_VOID(read_field(*values[3], kFields[3], b.height));
    ZX_TRY_VOID(read_field(*values[4], kFields[4], b.maximized));
    // When absent, `fullscreen` keeps its default of false.
    if (values[5]) ZX_TRY_VOID(read_field(*values[5], kFields[5], b.fullscreen));
    return b;
}

}  // namespace

Result<WindowBounds> window_bounds_from_json(const json& value) {
    // Starts as null pointers, meaning absent. The pointers set below lead into `value`, which
    // outlives their use here. A key present with a JSON null is not absent: it goes to the
    // decoder.
    std::array<const json*, 6> values{};
    if (value.is_object()) {
        for (size_t i = 0; i < kFields.size(); ++i) {
            auto it = value.find(std::string(kFields[i]));
            if (it != value.end()) values[i] = &*it;
        }
        return read_fields(values);
    }
    if (value.is_array()) {
        // [10, 20, 800, 600, false] is accepted and leaves `fullscreen` unset; four or seven
        // elements are refused.
        if (value.size() < 5 || value.size() > 6) {
            return make_error(
                fmt::format("invalid length {}, expected struct WindowBounds with 6 elements", value.size()));
        }
        for (size_t i = 0; i < value.size(); ++i) values[i] = &value[i];
        return read_fields(values);
    }
    return make_error(expected_type_error(value, "struct WindowBounds"));
}

Result<WindowBounds> window_bounds_parse(std::string_view text) {
    auto parsed = ZX_TRY(parse_json_strict(text));
    // Checked on the parse result, because the JSON value itself holds one entry per key and no
    // longer shows the repetition.
    if (!parsed.duplicated_under.empty()) {
        return make_error(fmt::format("duplicate field `{}`", parsed.first_duplicate));
    }
    return window_bounds_from_json(parsed.value);
}

std::string window_bounds_serialize(const WindowBounds& b) {
    json out;
    out["x"] = b.x;
    out["y"] = b.y;
    out["width"] = b.width;
    out["height"] = b.height;
    out["maximized"] = b.maximized;
    out["fullscreen"] = b.fullscreen;
    return out.dump(2);
}

Result<std::filesystem::path> window_bounds_path(const std::filesystem::path& data_dir) {
    if (data_dir.empty()) {
        return make_error("app_data_dir : dossier de données de l'application inconnu");
    }
    // Asking for the path has a side effect: the folder is created, so a later write finds it.
    auto made = ensure_private_dir(data_dir);
    if (!made) return make_error("Création répertoire app_data : " + made.error());
    return data_dir / "window-bounds.json";
}

bool window_bounds_on_screen(const std::vector<MonitorRect>& monitors, int32_t x, int32_t y) {
    // Sums are taken in 64 bits: a position near the limits of 32 bits must not wrap around
    // and land on a monitor.
    const int64_t sx = x, sy = y;
    // Strict comparisons make touching edges count as no overlap. On a monitor 1920 wide starting
    // at 0, x = 1919 passes and 1920 fails; on the left, -31 passes (0 < 1) and -32 fails (0 < 0).
    return std::any_of(monitors.begin(), monitors.end(), [&](const MonitorRect& m) {
        return m.x < sx + kOnScreenSquare && sx < int64_t{m.x} + m.width && m.y < sy + kOnScreenSquare &&
               sy < int64_t{m.y} + m.height;
    });
}

bool window_bounds_on_screen(BoundsWindow& window, int32_t x, int32_t y) {
    auto monitors = window.monitors();
    return monitors.ok() && window_bounds_on_screen(*monitors, x, y);
}

void window_bounds_apply(BoundsWindow& window, const WindowBounds& b) {
    // A tiny saved size is raised to the minimum: 0 x 0 becomes 200 x 150.
    const uint32_t width = std::max(b.width, kMinRestoredWidth);
    const uint32_t height = std::max(b.height, kMinRestoredHeight);
    // Each operation is best effort: one that fails must not keep the others from running.
    if (b.fullscreen) {
        (void)window.resize(width, height);
        (void)window.set_fullscreen(true);
        // Fullscreen wins when both flags are set, and the saved position is not used.
        return;
    }
    (void)window.set_fullscreen(false);
    // Reached after fullscreen is switched off, so a window that was fullscreen does not stay so.
    // The saved size and position are not applied to a maximized window.
    if (b.maximized) {
        (void)window.maximize();
        return;
    }
    // If the monitor is gone, the window stays where it is but still takes its saved size.
    if (window_bounds_on_screen(window, b.x, b.y)) (void)window.move_to(b.x, b.y);
    (void)window.resize(width, height);
}

}  // namespace zx
