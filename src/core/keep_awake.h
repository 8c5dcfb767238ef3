#pragma once
// Keeping the display and the system awake while a video plays. The desktop integration
// (src/desktop) asks the session's screen saver and the login manager over D-Bus; both are best
// effort. Tests use a fake.

#include <memory>
#include <string>

namespace zx {

// One held request; dropping it releases it.
class KeepAwakeRequest {
public:
    virtual ~KeepAwakeRequest() = default;
};

class KeepAwake {
public:
    virtual ~KeepAwake() = default;
    // Gives the held request, or null when nobody granted it.
    virtual std::unique_ptr<KeepAwakeRequest> hold(const std::string& application, const std::string& reason) = 0;
};

}  // namespace zx
