/*
 * Turns a provider's raw film or series list into an index that answers searches without going
 * back to the provider. The constructor reduces the list to prepared entries and joins their
 * folded names into one text; a search then takes a sort order, marks the entries whose name holds
 * the query, and walks the order applying the filters and cutting out the page. Entries do not
 * change after construction. What is made later is the sort orders, kept under a mutex and dropped
 * when the untitled text changes, and the lower-case names, made once on first use. Scores, dates
 * and names are read with JavaScript's loose conversions, so that results agree with the pages.
 */
#include "xtream/catalogue_search.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <regex>

#include "text/text_normalise.h"
#include "xtream/xtream_catalogue.h"

namespace zx {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The text of a value as the pages' String(value) gives it for the values a catalogue holds.
std::string js_string(const json& v) {
    // Strings are returned as they are, because dump() would put quotes round them and escape
    // characters.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "null";
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // A whole float loses its fraction as in JavaScript: 7.0 gives "7", where dump() would
        // give "7.0".
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e21)
            return std::to_string(static_cast<int64_t>(d));
        return v.dump();
    }
    return "[object Object]";
}

// JavaScript truthiness of the values a catalogue holds.
bool truthy(const json* v) {
    if (v == nullptr || v->is_null()) return false;
    if (v->is_string()) return !v->get_ref<const std::string&>().empty();
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) {
        const double d = v->get<double>();
        return d != 0 && !std::isnan(d);
    }
    // Arrays and objects count as true even when empty, as in JavaScript.
    return true;
}

// Null means that the key is absent; a member holding JSON null still gives a pointer. The pointer
// leads into `item` and is valid while that object lives unchanged.
const json* member(const json& item, const char* key) {
    auto it = item.find(key);
    return it == item.end() ? nullptr : &*it;
}

bool js_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// parseFloat: the longest decimal number at the start of the text (after white space), or NaN.
double parse_float_text(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && js_space(s[i])) ++i;
    s.remove_prefix(i);
    bool negative = false;
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.starts_with("Infinity")) return negative ? -INFINITY : INFINITY;
    size_t n = 0;
    // Counts digits on both sides of the point, so "5." and ".5" are numbers while "." or a lone
    // sign has none and gives NaN.
    size_t digits = 0;
    while (n < body.size() && body[n] >= '0' && body[n] <= '9') ++n, ++digits;
    if (n < body.size() && body[n] == '.') {
        ++n;
        while (n < body.size() && body[n] >= '0' && body[n] <= '9') ++n, ++digits;
    }
    if (digits == 0) return kNaN;
    if (n < body.size() && (body[n] == 'e' || body[n] == 'E')) {
        size_t e = n + 1;
        if (e < body.size() && (body[e] == '+' || body[e] == '-')) ++e;
        size_t exp_digits = 0;
        while (e < body.size() && body[e] >= '0' && body[e] <= '9') ++e, ++exp_digits;
        // The exponent is taken in only when it has a digit: "7e+" reads as 7, with the rest
        // ignored.
        if (exp_digits > 0) n = e;
    }
    double value = 0;
    const std::string_view number = body.substr(0, n);
    // from_chars ignores the locale, so the point stays the decimal mark whatever the process has
    // set. For "12.5/10" the scan above stops at the slash and "12.5" is read here.
    const auto read = std::from_chars(number.data(), number.data() + number.size(), value);
    if (read.ec == std::errc::result_out_of_range) {
        // Past the range of a double: an exponent far below gives 0, one far above Infinity.
        const size_t e = number.find_first_of("eE");
        // "1e-400" has a minus after the e and becomes 0; "1e400" has none and becomes Infinity.
        const bool tiny = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
        value = tiny ? 0 : INFINITY;
    } else if (read.ec != std::errc()) {
        return kNaN;
    }
    return negative ? -value : value;
}

double parse_float(const json* v) {
    if (v == nullptr) return kNaN;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) return parse_float_text(v->get_ref<const std::string&>());
    // JavaScript turns a one-element array into the text of its element before parsing, so ["7.5"]
    // reads as 7.5.
    if (v->is_array() && v->size() == 1) return parse_float(&(*v)[0]);
    return kNaN;
}

// The pages' num(): a finite number or 0.
double finite_or_zero(double d) { return std::isfinite(d) ? d : 0; }

// Compiled once, on first use, since building a std::regex for each entry would be slow.
const std::regex& year_pattern() {
    static const std::regex re("(19|20)[0-9]{2}");
    return re;
}

// Takes the leftmost match and asks for no word boundary: "Blade Runner 2049 (2017)" gives 2049.
// The match is exactly four digits, so stoll cannot throw.
std::optional<int64_t> first_year(const std::string& text) {
    std::smatch m;
    if (!std::regex_search(text, m, year_pattern())) return std::nullopt;
    return std::stoll(m.str());
}

// Lower-case letters are left out because has_word is given text that is already in upper case.
bool is_word_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// `token` in `up` with neither an upper-case ASCII letter nor a digit on either side.
bool has_word(std::string_view up, std::string_view token) {
    // Goes on after a rejected occurrence: in "SDR SD" the first "SD" touches an R, and the second
    // one still counts.
    for (size_t at = up.find(token); at != std::string_view::npos; at = up.find(token, at + 1)) {
        const bool left = at == 0 || !is_word_char(up[at - 1]);
        const size_t end = at + token.size();
        const bool right = end == up.size() || !is_word_char(up[end]);
        if (left && right) return true;
    }
    return false;
}

// The quality tag the cards show for a name: "4K", "FHD", "SD" or "".
std::string detect_quality(const std::string& name) {
    const std::string up = unicode_upper(name);
    auto has = [&](std::string_view part) { return up.find(part) != std::string::npos; };
    // The tests run from best to worst and the first hit wins, so "FHD 4K" gives "4K". The
    // two-character tokens need word limits because they also occur inside longer words: "HDR"
    // alone is not taken for "HD".
    if (has_word(up, "4K") || has("UHD") || has("2160P")) return "4K";
    if (has("1080P") || has("FHD") || has("720P") || has_word(up, "HD")) return "FHD";
    if (has_word(up, "SD") || has("480P") || has("360P")) return "SD";
    return "";
}

}  // namespace

// Filled by the constructor and left unchanged afterwards, which is why the entry_* methods can
// hand out views into it.
struct CatalogueIndex::Entry {
    std::string text;             // the provider's entry, compact
    std::string name;             // name or title; "" when it has neither (shown as the untitled text)
    bool name_is_member = false;  // `name` is the entry's `name` member, a string
    std::string category_id;      // `category_id` when a string
    std::optional<int64_t> stream_id;
    std::string folded;  // search form of `name`
    std::string quality;
    // 0 when neither member holds a usable number; such entries come last under "added-desc".
    double date = 0;       // added, else last_modified
    // May be NaN or infinite. The sorts then count it as 0, while a minimum rating rejects the
    // entry.
    double rating = kNaN;  // as parseFloat reads it
    std::optional<int64_t> year;
};

// Reached through a pointer, so that the const search() can fill it.
struct CatalogueIndex::Orders {
    std::mutex mutex;
    bool made = false;     // the fields below were made for `untitled`
    std::string untitled;  // the untitled text the orders and `untitled_folded` were made with
    std::string untitled_folded;
    // Shared pointers let a search keep walking its order after the lock is released, even if
    // another search clears this map meanwhile.
    std::map<std::string, std::shared_ptr<const std::vector<uint32_t>>> by_sort;
};

CatalogueIndex::CatalogueIndex(const json& list) : m_orders(std::make_unique<Orders>()) {
    if (!list.is_array()) return;
    m_entries.reserve(list.size());
    for (const json& item : list) {
        // Skipped items take no index, so an entry's number can be lower than its position in the
        // provider's array.
        if (!item.is_object()) continue;
        Entry e;
        e.text = item.dump();
        const json* name = member(item, "name");
        const json* title = member(item, "title");
        // An empty, null or zero `name` gives way to `title`, as a JavaScript `name || title`
        // would.
        const json* shown = truthy(name) ? name : truthy(title) ? title : nullptr;
        if (shown != nullptr) e.name = js_string(*shown);
        // Comparing the pointers tells a name that came from `name` from one that came from
        // `title`; entry_lower_name needs the difference.
        e.name_is_member = shown != nullptr && shown == name && name->is_string();
        if (const json* category = member(item, "category_id"); category && category->is_string())
            e.category_id = category->get<std::string>();
        // is_number_integer also holds for unsigned numbers, so the two cases are split below; an
        // unsigned value above the signed range leaves the identifier empty instead of wrapping to
        // a negative one.
        if (const json* id = member(item, "stream_id"); id && id->is_number_integer()) {
            if (!id->is_number_unsigned())
                e.stream_id = id->get<int64_t>();
            else if (id->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                e.stream_id = static_cast<int64_t>(id->get<uint64_t>());
        }
        e.folded = search_fold(e.name);
        e.quality = detect_quality(e.name);
        e.date = finite_or_zero(parse_float(member(item, "added")));
        // A date of 0 counts as missing, so "added": "0" falls back to `last_modified` too.
        if (e.date == 0) e.date = finite_or_zero(parse_float(member(item, "last_modified")));
        e.rating = parse_float(member(item, "rating"));
        // A field without a recognisable year does not end the search: the next one is tried, and
        // the name comes last.
        for (const char* field : {"year", "releasedate", "releaseDate"}) {
            const json* v = member(item, field);
            if (v == nullptr || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty())) continue;
            e.year = first_year(js_string(*v));
            if (e.year) break;
        }
        if (!e.year) e.year = first_year(e.name);
        m_entries.push_back(std::move(e));
    }
    m_folded_starts.reserve(m_entries.size() + 1);
    // For the folded names "ab" and "c" the joined text is "ab", NUL, "c", NUL, and the starts are
    // 0, 3 and, from the line after the loop, 5.
    for (const Entry& e : m_entries) {
        // Must come before the push below: at this point the number of starts equals this entry's
        // index.
        if (e.name.empty()) m_untitled.push_back(static_cast<uint32_t>(m_folded_starts.size()));
        m_folded_starts.push_back(static_cast<uint32_t>(m_folded_text.size()));
        m_folded_text += e.folded;
        m_folded_text += '\0';
    }
    // The closing start equals the text's length, so the search can look up the start that follows
    // the last entry.
    m_folded_starts.push_back(static_cast<uint32_t>(m_folded_text.size()));
}

// Defined here because destroying the unique_ptr and the vector needs the complete Orders and
// Entry types.
CatalogueIndex::~CatalogueIndex() = default;

size_t CatalogueIndex::size() const { return m_entries.size(); }

// `i` is not checked. The view points into the index and must not outlive it.
std::string_view CatalogueIndex::entry_text(size_t i) const { return m_entries[i].text; }

std::string_view CatalogueIndex::entry_category(size_t i) const { return m_entries[i].category_id; }

std::optional<int64_t> CatalogueIndex::entry_stream_id(size_t i) const { return m_entries[i].stream_id; }

std::string_view CatalogueIndex::entry_lower_name(size_t i) const {
    // Concurrent first callers wait until the list is complete; afterwards it is just read,
    // without a lock.
    std::call_once(m_lower_made, [this] {
        m_lower_names.reserve(m_entries.size());
        for (const Entry& e : m_entries) m_lower_names.push_back(e.name_is_member ? unicode_lower(e.name) : "");
    });
    return m_lower_names[i];
}

Result<std::shared_ptr<const CatalogueIndex>> catalogue_read_whole(const XtreamCredentials& creds,
                                                                   const std::string& kind) {
    // Left empty to ask for the whole list and not for one category.
    const std::optional<std::string> every_category;
    auto list = xtream_fetch_json(
        creds, kind == "series" ? xtream_series_call(every_category) : xtream_vod_streams_call(every_category));
    if (!list) return list.take_error();
    return std::make_shared<const CatalogueIndex>(*list);
}

CatalogueSearchStore::CatalogueSearchStore() : KeptCatalogues<CatalogueIndex>(&catalogue_read_whole) {}

namespace {

// The collation keys of the names as the pages compare them: French, base letters only
// (accents and capitals equal), digits by numeric value.
std::vector<std::string> name_keys(const std::vector<CatalogueIndex::Entry>& entries, const std::string& untitled) {
    std::vector<std::string> keys(entries.size());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("fr"), status));
    // Without a collator the keys stay empty, names compare equal, and the stable sort leaves such
    // ties in the provider's order.
    if (U_FAILURE(status) || !collator) return keys;
    collator->setStrength(icu::Collator::PRIMARY);
    // Makes "Film 9" sort before "Film 10".
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    std::vector<uint8_t> buffer(256);
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name.empty() ? untitled : entries[i].name;
        const icu::UnicodeString text =
            icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
        // getSortKey returns the length it needs even when the buffer is too small, so one retry
        // after growing is enough. The buffer stays grown for the names that follow.
        int32_t n = collator->getSortKey(text, buffer.data(), static_cast<int32_t>(buffer.size()));
        if (n > static_cast<int32_t>(buffer.size())) {
            buffer.resize(static_cast<size_t>(n));
            n = collator->getSortKey(text, buffer.data(), n);
        }
        // Sort keys are meant for bytewise comparison, and std::string::compare compares chars as
        // unsigned bytes, so comparing the stored strings gives the collator's order.
        keys[i].assign(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
    }
    return keys;
}

// Converting a difference straight to int would lose fractions: ratings 7.5 and 7.2 would compare
// equal.
int sign(double d) { return (d > 0) - (d < 0); }

}  // namespace

// Works in three stages: fetch or build the sort order under the lock, mark the name hits in entry
// order, then walk the sort order to filter, count and collect. The last two use local copies and
// constant data, so they run without the lock.
CatalogueSearchPage CatalogueIndex::search(const CatalogueSearchQuery& q) const {
    static const std::vector<std::string> kSorts = {"name-asc",  "name-desc",   "added-desc",
                                                    "added-asc", "rating-desc", "rating-asc"};
    // Mapping unknown names to the default also limits the map of kept orders to the six listed
    // sorts.
    const std::string sort =
        std::find(kSorts.begin(), kSorts.end(), q.sort) == kSorts.end() ? std::string("added-desc") : q.sort;

    std::shared_ptr<const std::vector<uint32_t>> order;
    std::string untitled_folded;
    {
        // Held while an order is built, so a second search for the same new sort waits and then
        // finds it ready.
        std::lock_guard lock(m_orders->mutex);
        // `made` is needed because the stored text starts out empty: a first search with an empty
        // untitled text would otherwise look already prepared.
        if (!m_orders->made || m_orders->untitled != q.untitled) {
            m_orders->by_sort.clear();
            m_orders->made = true;
            m_orders->untitled = q.untitled;
            m_orders->untitled_folded = search_fold(q.untitled);
        }
        // Copied under the lock, since another search may replace it once the lock is released.
        untitled_folded = m_orders->untitled_folded;
        auto it = m_orders->by_sort.find(sort);
        if (it != m_orders->by_sort.end()) {
            order = it->second;
        } else {
            const auto keys = name_keys(m_entries, q.untitled);
            auto by_name = [&](uint32_t a, uint32_t b) { return keys[a].compare(keys[b]); };
            // The operands are swapped so that the newer entry gives a negative result and comes
            // first.
            auto date_desc = [&](uint32_t a, uint32_t b) { return sign(m_entries[b].date - m_entries[a].date); };
            auto rating = [&](uint32_t a) { return finite_or_zero(m_entries[a].rating); };
            std::function<int(uint32_t, uint32_t)> compare;
            if (sort == "name-asc")
                compare = by_name;
            else if (sort == "name-desc")
                compare = [&](uint32_t a, uint32_t b) { return by_name(b, a); };
            else if (sort == "added-asc")
                compare = [&](uint32_t a, uint32_t b) {
                    if (int c = sign(m_entries[a].date - m_entries[b].date)) return c;
                    return by_name(a, b);
                };
            else if (sort == "rating-desc")
                compare = [&](uint32_t a, uint32_t b) {
                    if (int c = sign(rating(b) - rating(a))) return c;
                    if (int c = date_desc(a, b)) return c;
                    return by_name(a, b);
                };
            else if (sort == "rating-asc")
                compare = [&](uint32_t a, uint32_t b) {
                    if (int c = sign(rating(a) - rating(b))) return c;
                    // Equal ratings list the newest first in both rating sorts; the ascending one
                    // does not reverse this.
                    if (int c = date_desc(a, b)) return c;
                    return by_name(a, b);
                };
            else
                compare = [&](uint32_t a, uint32_t b) {
                    if (int c = date_desc(a, b)) return c;
                    return by_name(a, b);
                };
            auto sorted = std::make_shared<std::vector<uint32_t>>(m_entries.size());
            std::iota(sorted->begin(), sorted->end(), 0u);
            // Stable, so entries that tie on each criterion keep the provider's order and paging
            // stays consistent.
            std::stable_sort(sorted->begin(), sorted->end(), [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
            m_orders->by_sort[sort] = sorted;
            order = std::move(sorted);
        }
    }

    const std::string needle = search_fold(q.query);
    const bool untitled_matches = untitled_folded.find(needle) != std::string::npos;
    // Which entries' names hold the query: one pass over the joined names, then the walk in sort
    // order reads one byte per entry. A query holding the separator is matched name by name.
    std::vector<uint8_t> hit(m_entries.size(), needle.empty() ? 1 : 0);
    if (needle.empty()) {
        // every name holds it
    } else if (needle.find('\0') == std::string::npos) {
        const std::string_view text(m_folded_text);
        for (size_t at = text.find(needle); at != std::string_view::npos;) {
            // upper_bound gives the first start past the match, and the entry before it holds the
            // match. With starts 0, 3, 5 and a match at 3 it points to 5, at position 2, so entry
            // 1 is marked.
            const auto next = std::upper_bound(m_folded_starts.begin(), m_folded_starts.end(), at);
            hit[static_cast<size_t>(next - m_folded_starts.begin()) - 1] = 1;
            // Jumps to the next entry, as one hit per name is enough. A match cannot span two
            // names, because the query has no NUL here.
            at = text.find(needle, *next);
        }
    } else {
        for (size_t i = 0; i < m_entries.size(); ++i) hit[i] = m_entries[i].folded.find(needle) != std::string::npos;
    }
    // Replaces the marks of nameless entries, whose own folded name is empty, with the result for
    // the untitled text.
    for (uint32_t i : m_untitled) hit[i] = untitled_matches;

    CatalogueSearchPage page;
    page.total = m_entries.size();
    const bool filtered = !q.quality.empty() || q.rating_min > 0 || q.year_min || q.year_max;
    auto passes = [&](const Entry& e) {
        if (!q.quality.empty() && std::find(q.quality.begin(), q.quality.end(), e.quality) == q.quality.end())
            return false;
        // The finite test drops unrated entries, whose rating is NaN, and infinite ones.
        if (q.rating_min > 0 && !(std::isfinite(e.rating) && e.rating >= q.rating_min)) return false;
        if (q.year_min || q.year_max) {
            // One year bound is enough to exclude entries without a known year; both bounds are
            // inclusive.
            if (!e.year) return false;
            if (q.year_min && *e.year < *q.year_min) return false;
            if (q.year_max && *e.year > *q.year_max) return false;
        }
        return true;
    };
    for (uint32_t i : *order) {
        if (!hit[i] || (filtered && !passes(m_entries[i]))) continue;
        // `matched` is still the position of this match, counted from 0: offset 2 and limit 2 take
        // positions 2 and 3. The walk goes on after the page is full so that `matched` ends as the
        // full count.
        if (page.matched >= q.offset && page.items.size() < q.limit) page.items.push_back(i);
        ++page.matched;
    }
    return page;
}

// Joins the texts stored by the constructor, which are already JSON, so nothing is serialised
// again.
JsonText CatalogueIndex::answer(const CatalogueSearchQuery& query) const {
    const CatalogueSearchPage page = search(query);
    JsonText out;
    out.text =
        "{\"total\":" + std::to_string(page.total) + ",\"matched\":" + std::to_string(page.matched) + ",\"items\":[";
    for (size_t k = 0; k < page.items.size(); ++k) {
        if (k > 0) out.text += ',';
        out.text += m_entries[page.items[k]].text;
    }
    out.text += "]}";
    return out;
}

}  // namespace zx
