#include "core/build_info.h"

namespace zx {

// The build's version (CMake's ZX_APP_VERSION). An executable that brings its own definition
// of this name among its objects keeps that one: the linker then never takes this file out of
// its library.
const char* const kAppVersion = ZX_APP_VERSION_TEXT;

}  // namespace zx
