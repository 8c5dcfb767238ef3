#include "shell/page_texts.h"

#include <algorithm>
#include <cctype>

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

namespace {

bool has_table(std::string_view code) {
    return std::find(std::begin(kInterfaceLanguages), std::end(kInterfaceLanguages), code) !=
           std::end(kInterfaceLanguages);
}

}  // namespace

std::string environment_language(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        // "de_DE.UTF-8@euro": the language is what comes before the territory, codeset and modifier.
        std::string code = name.substr(0, name.find_first_of("_.@-"));
        for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (has_table(code)) return code;
    }
    return "en";
}

std::string interface_language(const std::optional<std::string>& stored, std::string_view environment) {
    if (stored && has_table(*stored)) return *stored;
    if (has_table(environment)) return std::string(environment);
    return "en";
}

}  // namespace zx
