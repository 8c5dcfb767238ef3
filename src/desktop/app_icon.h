#pragma once
// The program's icon, drawn in code so that the tray has one without any file to install: a
// rounded square in the program's accent colour with a white "play" triangle.

#include <vector>

#include "desktop/sni_tray.h"

namespace zx {

// The icon at the sizes tray hosts ask for most (22, 32, 48 and 64 pixels).
std::vector<TrayPixmap> app_icon_pixmaps();
// One size, ARGB32 in network byte order.
TrayPixmap app_icon_pixmap(int size);

}  // namespace zx
