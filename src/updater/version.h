#pragma once
#include <string_view>

namespace zx {

// Whether `offered` is a strictly greater version than `running`. Each is split at "."; a part
// counts as the decimal number of its leading digits (0 when it has none, so "3-beta" is 3);
// the shorter list is padded with zeros and the first differing part decides. Empty texts are
// never newer. The update page compares the same way, so both sides agree on what is an update.
bool version_is_newer(std::string_view offered, std::string_view running);

}  // namespace zx
