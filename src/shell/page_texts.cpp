#include "shell/page_texts.h"

#include "util/json.h"

namespace zx {

std::optional<std::string> page_text(const AssetSource& assets, std::string_view lang, std::string_view key) {
    // The code names a file of the table: nothing but the two letters of a language code.
    if (lang.size() != 2 || lang[0] < 'a' || lang[0] > 'z' || lang[1] < 'a' || lang[1] > 'z') return std::nullopt;
    auto bytes = assets.get("/i18n/" + std::string(lang) + ".json");
    if (!bytes) return std::nullopt;
    auto table = parse_json(*bytes);
    if (!table || !table->is_object()) return std::nullopt;
    auto it = table->find(std::string(key));
    if (it == table->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace zx
