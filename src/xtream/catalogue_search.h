#pragma once
// The search over a whole film or series catalogue, answered in the back end: the catalogue is
// fetched and prepared once (names folded for the search, each entry's answer text kept), then
// every search scans the folded names in the order of the chosen sort and gives the page one page
// of matches at a time. The rules are the Films and Series grids' own: accents and capitals
// ignored, the same sorts (names compared as the pages' French collator compares them, numbers by
// value), the same quality, rating and year filters. The phone's search reads the same kept
// catalogue, by its own rules (the `name` member in lower case, the category and the stream id).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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

    // Entry `i` (below `size()`, in the provider's order) as a search by category reads it: the
    // provider's entry as compact text, its `category_id` when a string ("" otherwise), its
    // `stream_id` when a JSON integer in the signed 64-bit range.
    std::string_view entry_text(size_t i) const;
    std::string_view entry_category(size_t i) const;
    std::optional<int64_t> entry_stream_id(size_t i) const;
    // Its `name` member in lower case (Unicode mapping), "" when that is not a string. Made for
    // every entry at the first call, so that the grids never pay for it.
    std::string_view entry_lower_name(size_t i) const;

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
    mutable std::once_flag m_lower_made;
    mutable std::vector<std::string> m_lower_names;
};

// The provider's whole list of `kind` ("movie" or "series"), prepared. Blocks (a provider call).
Result<std::shared_ptr<const CatalogueIndex>> catalogue_read_whole(const XtreamCredentials& creds,
                                                                   const std::string& kind);

// The prepared catalogues of the active account, one per kind ("movie", "series"), kept until
// another account is asked for or the grids ask for a reload. One store serves the process: the
// desktop's grids and the phones' searches read the same copy of each list.
class CatalogueSearchStore : public KeptCatalogues<CatalogueIndex> {
public:
    // Reads with `catalogue_read_whole`.
    CatalogueSearchStore();
    explicit CatalogueSearchStore(Read read) : KeptCatalogues<CatalogueIndex>(std::move(read)) {}
};

}  // namespace zx
