#pragma once
#include "util/result.h"

namespace zx {

// Launch at login (an XDG autostart entry on Linux); the desktop integration implements it.
class Autostart {
public:
    virtual ~Autostart() = default;
    virtual Result<bool> is_enabled() = 0;
    virtual Result<void> enable() = 0;
    virtual Result<void> disable() = 0;
};

}  // namespace zx
