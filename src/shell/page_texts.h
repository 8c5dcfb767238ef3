#pragma once
// The few texts that the back end shows itself in the interface language (the video window's
// title), read from the pages' own translation tables among the embedded files: each language's
// text is written once, beside the pages' other texts.

#include <optional>
#include <string>
#include <string_view>

#include "shell/asset_store.h"

namespace zx {

// The text of `key` in the table of `lang` ("en", "de"...), "i18n/<lang>.json" among `assets`;
// nothing for a code that is not two lower-case letters, a missing or unreadable table, or a key
// that the table lacks or holds as anything but a non-empty text.
std::optional<std::string> page_text(const AssetSource& assets, std::string_view lang, std::string_view key);

}  // namespace zx
