#include "main/setup.h"

#include <iostream>

#include "storage/settings_store.h"

namespace zx {

void app_setup(App& app) {
    // A settings file that cannot be read leaves an empty store: the program starts anyway.
    if (app.settings) {
        if (auto r = app.settings->load(); !r) std::cerr << "[storage] init : " << r.error() << std::endl;
    }
}

}  // namespace zx
