/*
 * Draws the icon from proportions of its side length, so no size needs a picture of its own.
 * app_icon_pixmap computes ARGB bytes, which the tray takes directly; app_icon_pixbuf reorders
 * them into an RGBA image, used both for the window list and for the PNG files. Nothing is cached,
 * so each call draws again.
 */
#include "desktop/app_icon.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "util/app_paths.h"
#include "util/atomic_write.h"

namespace zx {

namespace {

// Coverage of a pixel by a shape, from a 4×4 grid of samples, for smooth edges.
template <typename Inside>
double coverage(int x, int y, Inside inside) {
    // The samples lie at 0.125, 0.375, 0.625 and 0.875 of the pixel in both directions; 8 hits of
    // 16 give 0.5.
    int hits = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
            if (inside(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0)) ++hits;
    return hits / 16.0;
}

}  // namespace

TrayPixmap app_icon_pixmap(int size) {
    TrayPixmap p;
    p.width = size;
    p.height = size;
    p.argb.resize(static_cast<size_t>(size) * size * 4);
    const double s = size;
    const double r = s * 0.22;  // corner radius
    auto in_square = [&](double x, double y) {
        // The nearest point of the inner square that is `r` smaller on each side; the shape is
        // everything within `r` of it. At size 100, (50, 0) is exactly 22 away and inside, while
        // (0, 0) is about 31 away and outside.
        double cx = std::clamp(x, r, s - r), cy = std::clamp(y, r, s - r);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
    // The triangle points right, centred a little to the right as a play sign is.
    const double ax = s * 0.38, ay = s * 0.27, bx = s * 0.38, by = s * 0.73, tx = s * 0.74, ty = s * 0.5;
    auto in_triangle = [&](double x, double y) {
        auto side = [](double x1, double y1, double x2, double y2, double px, double py) {
            return (x2 - x1) * (py - y1) - (y2 - y1) * (px - x1);
        };
        // Each value tells on which side of an edge the point lies; a point is outside when the
        // signs are mixed, and one on an edge counts as inside. At size 100, (50, 50) gives -552
        // three times, but (10, 50) gives 1288 for the first edge and -1472 for the second.
        double d1 = side(ax, ay, bx, by, x, y), d2 = side(bx, by, tx, ty, x, y), d3 = side(tx, ty, ax, ay, x, y);
        bool neg = d1 < 0 || d2 < 0 || d3<0, pos = d1> 0 || d2 > 0 || d3 > 0;
        return !(neg && pos);
    };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double bg = coverage(x, y, in_square);
            double fg = coverage(x, y, in_triangle) * bg;
            // Accent #3B5BDB under white.
            double red = 0x3B * (1 - fg) + 255 * fg, green = 0x5B * (1 - fg) + 255 * fg,
                   blue = 0xDB * (1 - fg) + 255 * fg;
            uint8_t* px = &p.argb[(static_cast<size_t>(y) * size + x) * 4];
            // The square's coverage goes into alpha alone and the colours are not multiplied by
            // it, which is also the form a GdkPixbuf expects.
            px[0] = static_cast<uint8_t>(std::lround(bg * 255));
            px[1] = static_cast<uint8_t>(std::lround(red));
            px[2] = static_cast<uint8_t>(std::lround(green));
            px[3] = static_cast<uint8_t>(std::lround(blue));
        }
    }
    return p;
}

GdkPixbuf* app_icon_pixbuf(int size) {
    const TrayPixmap argb = app_icon_pixmap(size);
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
    // Rows may be padded, so their start is computed from the stride and not from size * 4.
    const int stride = gdk_pixbuf_get_rowstride(image);
    guchar* pixels = gdk_pixbuf_get_pixels(image);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const uint8_t* from = &argb.argb[(static_cast<size_t>(y) * size + x) * 4];
            guchar* to = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
            // Alpha moves from the first byte to the last.
            to[0] = from[1];
            to[1] = from[2];
            to[2] = from[3];
            to[3] = from[0];
        }
    return image;
}

GList* app_icon_pixbuf_list() {
    GList* list = nullptr;
    for (int size : kAppIconSizes) list = g_list_append(list, app_icon_pixbuf(size));
    return list;
}

// Stops at the first size that fails; the files already written stay.
Result<void> install_app_icon(const std::filesystem::path& data_home) {
    for (int size : kAppIconSizes) {
        GdkPixbuf* image = app_icon_pixbuf(size);
        gchar* png = nullptr;
        gsize length = 0;
        GError* error = nullptr;
        const bool encoded = gdk_pixbuf_save_to_buffer(image, &png, &length, "png", &error, nullptr);
        g_object_unref(image);
        if (!encoded) {
            std::string message = error ? error->message : "échec";
            if (error) g_error_free(error);
            return make_error("Icône : " + message);
        }
        const auto file = data_home / "icons" / "hicolor" / fmt::format("{0}x{0}", size) / "apps" /
                          (std::string(kAppIdentifier) + ".png");
        // The length is given because PNG data contains zero bytes. The buffer is freed before the
        // result is tested, as the test may return.
        auto written = storage_write_atomic(file, std::string_view(png, length));
        g_free(png);
        ZX_TRY_VOID(written);
    }
    return {};
}

std::vector<TrayPixmap> app_icon_pixmaps() {
    return {app_icon_pixmap(22), app_icon_pixmap(32), app_icon_pixmap(48), app_icon_pixmap(64)};
}

}  // namespace zx
