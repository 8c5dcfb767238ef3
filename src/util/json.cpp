#include "util/json.h"

#include <fmt/format.h>
#include <vector>

namespace zx {

Result<StrictJson> parse_json_strict(std::string_view text) {
    StrictJson out;
    std::vector<std::set<std::string>> open_objects;
    std::string top_key;
    auto callback = [&](int depth, json::parse_event_t event, json& parsed) -> bool {
        switch (event) {
            case json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case json::parse_event_t::key: {
                std::string key = parsed.get<std::string>();
                if (depth == 1) top_key = key;
                if (!open_objects.empty() && !open_objects.back().insert(key).second) {
                    out.duplicated_under.insert(depth == 1 ? key : top_key);
                    if (out.first_duplicate.empty()) out.first_duplicate = key;
                }
                break;
            }
            default:
                break;
        }
        return true;
    };
    try {
        out.value = json::parse(text.begin(), text.end(), callback);
    } catch (const json::exception& e) {
        return make_error(e.what());
    }
    return out;
}

Result<json> parse_json_no_duplicates(std::string_view text) {
    auto parsed = ZX_TRY(parse_json_strict(text));
    if (!parsed.first_duplicate.empty())
        return make_error(fmt::format("duplicate field `{}`", parsed.first_duplicate));
    return std::move(parsed.value);
}

std::string json_type_description(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::string: return fmt::format("string {}", v.dump());
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
        case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace zx
