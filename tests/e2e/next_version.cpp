#include "core/build_info.h"

namespace zx {

// The version of the program built as its own next release (see CMakeLists.txt).
const char* const kAppVersion = ZX_NEXT_APP_VERSION;

}  // namespace zx
