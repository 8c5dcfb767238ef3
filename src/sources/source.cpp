/*
 * Converts sources and credentials between their structs and JSON. The text parsers first build a
 * JSON value, refusing duplicate keys, then check it field by field; the first failure ends the
 * parse, so a caller gets a complete struct or an error. Keys that are not looked up are ignored,
 * and are therefore lost when the struct is written out again.
 */
#include "sources/source.h"

#include <fmt/format.h>

namespace zx {

namespace {

// Absent and wrongly typed fields get different messages. An empty string passes: only the type is
// checked.
Result<std::string> required_string(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return make_error(fmt::format("missing field `{}`", key));
    if (!it->is_string())
        return make_error(fmt::format("`{}`: invalid type: {}, expected a string", key, json_type_description(*it)));
    return it->get<std::string>();
}

Result<void> expect_object(const json& value) {
    if (!value.is_object())
        return make_error(fmt::format("invalid type: {}, expected a map", json_type_description(value)));
    return {};
}

}  // namespace

json source_to_json(const Source& s) {
    json out = json::object();
    out["id"] = s.id;
    out["name"] = s.name;
    out["type"] = s.type;
    out["server"] = s.server;
    out["username"] = s.username;
    out["password"] = s.password;
    return out;
}

json sources_file_to_json(const SourcesFile& file) {
    json list = json::array();
    for (const auto& s : file.sources) list.push_back(source_to_json(s));
    json out = json::object();
    out["sources"] = std::move(list);
    // No active source is written as null, which sources_file_parse reads back as none.
    out["active"] = file.active ? json(*file.active) : json(nullptr);
    return out;
}

json credentials_to_json(const XtreamCredentials& c) {
    json out = json::object();
    out["server"] = c.server;
    out["username"] = c.username;
    out["password"] = c.password;
    return out;
}

Result<Source> source_from_json(const json& value) {
    ZX_TRY_VOID(expect_object(value));
    Source s;
    s.id = ZX_TRY(required_string(value, "id"));
    s.name = ZX_TRY(required_string(value, "name"));
    // The one optional field: without it the default of Source stays. An explicit null is refused,
    // since it is not a string.
    if (auto it = value.find("type"); it != value.end()) {
        if (!it->is_string())
            return make_error(fmt::format("`type`: invalid type: {}, expected a string", json_type_description(*it)));
        s.type = it->get<std::string>();
    }
    s.server = ZX_TRY(required_string(value, "server"));
    s.username = ZX_TRY(required_string(value, "username"));
    s.password = ZX_TRY(required_string(value, "password"));
    return s;
}

Result<XtreamCredentials> credentials_from_json(const json& value) {
    ZX_TRY_VOID(expect_object(value));
    XtreamCredentials c;
    c.server = ZX_TRY(required_string(value, "server"));
    c.username = ZX_TRY(required_string(value, "username"));
    c.password = ZX_TRY(required_string(value, "password"));
    return c;
}

Result<SourcesFile> sources_file_parse(std::string_view text) {
    json value = ZX_TRY(parse_json_no_duplicates(text));
    ZX_TRY_VOID(expect_object(value));
    SourcesFile file;
    // A missing list counts as empty, so "{}" parses to a file with no sources and none active.
    // One bad entry fails the whole file.
    if (auto it = value.find("sources"); it != value.end()) {
        if (!it->is_array())
            return make_error(
                fmt::format("`sources`: invalid type: {}, expected a sequence", json_type_description(*it)));
        for (const auto& item : *it) file.sources.push_back(ZX_TRY(source_from_json(item)));
    }
    // Absent and null both mean none. The id is not compared with the list, so it may name a
    // source that is not there.
    if (auto it = value.find("active"); it != value.end() && !it->is_null()) {
        if (!it->is_string())
            return make_error(fmt::format("`active`: invalid type: {}, expected a string", json_type_description(*it)));
        file.active = it->get<std::string>();
    }
    return file;
}

Result<XtreamCredentials> credentials_parse(std::string_view text) {
    json value = ZX_TRY(parse_json_no_duplicates(text));
    return credentials_from_json(value);
}

// The strings must be valid UTF-8: dump with its default handler throws on anything else.
std::string sources_serialize_source(const Source& source) { return source_to_json(source).dump(); }

}  // namespace zx
