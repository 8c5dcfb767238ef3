#pragma once
// The program's icon, drawn in code so that the tray has one without any file to install: a
// rounded square in the program's accent colour with a white "play" triangle.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <vector>

#include "desktop/sni_tray.h"
#include "util/result.h"

namespace zx {

// The icon at the sizes tray hosts ask for most (22, 32, 48 and 64 pixels).
std::vector<TrayPixmap> app_icon_pixmaps();
// One size, ARGB32 in network byte order.
TrayPixmap app_icon_pixmap(int size);

// The sizes the icon is installed at and given to the windows.
inline constexpr int kAppIconSizes[] = {16, 32, 48, 64, 128, 256};

// One size as an image of the toolkit (RGBA); the caller owns the reference.
GdkPixbuf* app_icon_pixbuf(int size);
// Every size of kAppIconSizes, for the windows (gtk_window_set_default_icon_list); free with
// g_list_free_full(list, g_object_unref).
GList* app_icon_pixbuf_list();

// Writes the icon as "<data home>/icons/hicolor/<n>x<n>/apps/<app id>.png" for every size of
// kAppIconSizes, so that the desktop entries can name it ("Icon=<app id>").
Result<void> install_app_icon(const std::filesystem::path& data_home);

}  // namespace zx
