#pragma once

namespace zx {

// Whether a compositing manager runs on the default screen of $DISPLAY (it owns the screen's
// _NET_WM_CM_S<n> selection). False when the display cannot be opened. Asked before GTK starts.
bool x11_screen_composited();

}  // namespace zx
