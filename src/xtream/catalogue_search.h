#pragma once
// The search over a whole film or series catalogue, answered in the back end: the catalogue is
// fetched and prepared once (names folded for the search, each entry's answer text kept), then
// every search scans the folded names in the order of the chosen sort and gives the page one page
// of matches at a time. The rules are the Films and Series grids' own: accents and capitals
// ignored, the same sorts (names compared as the pages' French collator compares them, numbers by
// value), the same quality, rating and year filters.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/source.h"
#include "util/json.h"
#include "util/result.h"
#include "xtream/kept_catalogue.h"

namespace zx {

struct CatalogueSearchQuery {
    std::string query;  // as typed; "" matches every entry
    // "name-asc", "name-desc", "added-desc", "added-asc", "rating-desc", "rating-asc"; any other
    // value sorts as "added-desc".
    std::string sort;
    // The name shown for an entry without one (the pages' "untitled" text): it is searched and
    // sorted as that entry's name.
    std::string untitled;
    std::vector<std::string> quality;  // "4K", "FHD", "SD" or "" (none detected); empty: any
    double rating_min = 0;             // > 0: entries rated at least this
    std::optional<int64_t> year_min, year_max;
    size_t offset = 0;
    size_t limit = 200;
};

struct CatalogueSearchPage {
    size_t total = 0;           // entries in the catalogue
    size_t matched = 0;         // entries that match the query and the filters
    std::vector<size_t> items;  // entries [offset, offset + limit) of the matches, in sort order
};

class CatalogueIndex {
public:
    // `list` is the provider's answer; anything but an array gives an empty catalogue, and entries
    // that are not objects are left out.
    explicit CatalogueIndex(const json& list);
    ~CatalogueIndex();
    CatalogueIndex(const CatalogueIndex&) = delete;
    CatalogueIndex& operator=(const CatalogueIndex&) = delete;

    size_t size() const;
    // Safe from several threads at once (an order by a new sort is made once, under a lock).
    CatalogueSearchPage search(const CatalogueSearchQuery& query) const;
    // {"total":N,"matched":M,"items":[entries as the provider wrote them, compact]}
    JsonText answer(const CatalogueSearchQuery& query) const;

    struct Entry;

private:
    std::vector<Entry> m_entries;
    // The search forms of all names in entry order, each followed by a NUL, and where each begins:
    // a search scans this one text instead of a string per entry.
    std::string m_folded_text;
    std::vector<uint32_t> m_folded_starts;
    std::vector<uint32_t> m_untitled;  // entries without a name: they match as the untitled text
    struct Orders;
    std::unique_ptr<Orders> m_orders;
};

// The prepared catalogues of the signed-in account, one per kind ("movie", "series"), kept until
// another account signs in or the grids ask for a reload.
using CatalogueSearchStore = KeptCatalogues<CatalogueIndex>;

}  // namespace zx
