#pragma once
// The category document as JSON: reading the file, reading the records that commands take as
// arguments, and writing the file (pretty) or an answer (compact).

#include <string>
#include <string_view>

#include "categories/categories.h"
#include "util/json.h"
#include "util/result.h"

namespace zx {

// Reads the text of "categories.json". Missing members take their defaults and unknown members
// are skipped. Anything else fails the whole document, with the reason: text that is not JSON,
// a member of the wrong type at any depth, a required member missing, or a member of a record
// written twice (a key written twice inside a map keeps its later value).
Result<CategoriesData> categories_parse(std::string_view text);

// Readers of the records as commands receive them; the error is the argument error's detail
// ("missing field `name`", "`hidden`: invalid type: ..., expected a boolean").
Result<CategoriesData> categories_from_json(const json& value);
Result<CategoryOverride> category_override_from_json(const json& value);
Result<CleanSettings> clean_settings_from_json(const json& value);
Result<RenameRule> rename_rule_from_json(const json& value);
Result<LiveListItem> live_list_item_from_json(const json& value);

// The file form: two spaces of indentation, members in their fixed order, map members in byte
// order of their keys (so that two writes of one document are the same bytes), no final newline;
// a live-list item's "extra" on one line without white space. Fails with "Sérialisation : ..."
// when a text of "extra" is not UTF-8, and with "categories.json dépasserait 512 niveaux
// d'imbrication : modification refusée" when an "extra" nests the file past the readers' limit.
Result<std::string> categories_serialize_pretty(const CategoriesData& data);
// The same members without white space, exactly as `json::dump()` writes them.
Result<JsonText> categories_serialize_compact(const CategoriesData& data);

}  // namespace zx
