/*
 * Uses a short-lived X connection of its own to look up the selection's owner; for screen 0 the
 * name is "_NET_WM_CM_S0".
 */
#include "shell/x11_screen.h"

#include <X11/Xlib.h>

#include <string>

namespace zx {

bool x11_screen_composited() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.c_str(), False);
    const bool owned = XGetSelectionOwner(display, atom) != None;
    XCloseDisplay(display);
    return owned;
}

}  // namespace zx
