#pragma once
// The few texts that the back end shows itself in the interface language (the video window's
// title), read from the pages' own translation tables among the embedded files: each language's
// text is written once, beside the pages' other texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_store.h"

namespace zx {

// The text of `key` in the table of `lang` ("en", "de"...), "i18n/<lang>.json" among `assets`;
// nothing for a code that is not two lower-case letters, a missing or unreadable table, or a key
// that the table lacks or holds as anything but a non-empty text.
std::optional<std::string> page_text(const AssetSource& assets, std::string_view lang, std::string_view key);

// The languages that have a table of texts.
inline constexpr std::string_view kInterfaceLanguages[] = {"fr", "en", "de", "es", "it", "pt", "ru"};

// The language the environment asks for: the first of `names` (the locale names, most wanted
// first, as GLib lists them from LANGUAGE, LC_ALL, LC_MESSAGES and LANG: "de_DE.UTF-8", "de",
// "C") whose language has a table; English when none has. The web view is given this language,
// so that the pages, which take the web view's language when none is stored, and the back end
// agree.
std::string environment_language(const std::vector<std::string>& names);

// The interface language: the one the pages stored ("ui.lang") when it has a table, else the
// environment's. The pages decide the same way (web/lib/i18n.js).
std::string interface_language(const std::optional<std::string>& stored, std::string_view environment);

}  // namespace zx
