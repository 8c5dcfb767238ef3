// The category document applied the way each remote catalogue request applies it: read and parse
// "categories.json", drop protected lists, and arrange the provider's live categories.
//
// Round 1, the application itself: a document with 2,000 hidden streams, 500 rename rules,
// overrides and a custom order of every live category, applied to a provider list of ENTRIES
// live categories. Round 2, the same document when live lists also hold CHANNELS channels, each
// with the provider's stream object: every request reads them too, as nothing is cached.
//
// Prints the medians of 21 runs: `load_ms` (read and parse), `list_ms` (the application to the
// list), `apply_ms` (both: what one request costs), and `lists_load_ms`, `lists_file_mb` for
// round 2.
//
// Usage: categories_apply [ENTRIES] [CHANNELS]   (defaults 50000 and 50000)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "categories/categories.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

zx::CategoriesData make_document(size_t channels, size_t categories) {
    zx::CategoriesData d;
    const size_t ordered = std::min<size_t>(categories, 10000);
    for (size_t c = 0; c < ordered; ++c) {
        const std::string id = std::to_string(1000 + c);
        if (c % 10 == 0) d.live[id] = {true, ""};
        if (c % 7 == 0) d.live[id] = {false, "  Catégorie " + std::to_string(c) + "  "};
    }
    auto& order = d.order["live"];
    for (size_t c = ordered; c-- > 0;) order.push_back(std::to_string(1000 + c));

    for (size_t h = 0; h < 2000; ++h) d.hidden_streams[std::to_string(1000 + h % 40)].push_back(100000 + h * 3);
    for (size_t r = 0; r < 500; ++r)
        d.live_rename_rules[std::to_string(1000 + r % 50)].push_back(
            zx::RenameRule{"FR" + std::to_string(r) + " |", r % 2 ? "suffix" : "prefix"});
    for (size_t s = 0; s < 3000; ++s) d.live_stream_order[std::to_string(1000 + s % 30)].push_back(200000 + s);

    const size_t per_list = 10000;
    for (size_t i = 0; i < channels; ++i) {
        if (i % per_list == 0) {
            zx::LiveList list;
            list.id = d.live_lists.size() + 1;
            list.name = "Liste " + std::to_string(i / per_list);
            d.live_lists.push_back(std::move(list));
        }
        zx::LiveListItem item;
        item.stream_id = 300000 + i;
        item.name = "FR| Chaîne " + std::to_string(i) + " HD";
        item.stream_icon = "http://logos.example.invalid/" + std::to_string(i) + ".png";
        item.epg_channel_id = "chaine" + std::to_string(i) + ".fr";
        item.extra = {{"num", i + 1},
                      {"name", item.name},
                      {"stream_type", "live"},
                      {"stream_id", item.stream_id},
                      {"stream_icon", *item.stream_icon},
                      {"epg_channel_id", *item.epg_channel_id},
                      {"added", "1700000000"},
                      {"category_id", std::to_string(1000 + i % categories)},
                      {"tv_archive", i % 3 == 0 ? 1 : 0},
                      {"tv_archive_duration", 7}};
        d.live_lists.back().items.push_back(std::move(item));
    }
    return d;
}

struct Figures {
    double load_ms, list_ms, apply_ms, file_mb;
    size_t shown;
};

Figures measure(const zx::CategoriesData& document, const std::vector<zx::Category>& provider) {
    char tmpl[] = "/tmp/zx-bench-categories-XXXXXX";
    if (!mkdtemp(tmpl)) std::exit(1);
    const std::filesystem::path dir = tmpl;
    zx::SystemClock clock;
    const zx::CategoriesFolder folder{dir, clock};
    if (auto saved = zx::categories_save(folder, document); !saved) {
        std::fprintf(stderr, "save: %s\n", saved.error().c_str());
        std::exit(1);
    }
    std::vector<double> load, list, total;
    size_t shown = 0;
    for (int round = 0; round < 21; ++round) {
        const auto start = Clock::now();
        const zx::CategoriesData d = zx::categories_load_for_serving(folder);
        load.push_back(ms_since(start));
        const auto applied_at = Clock::now();
        shown = zx::categories_apply_to_list(provider, "live", d).size();
        list.push_back(ms_since(applied_at));
        total.push_back(ms_since(start));
    }
    const auto file_mb = static_cast<double>(std::filesystem::file_size(dir / "categories.json")) / 1e6;
    std::filesystem::remove_all(dir);
    return Figures{median(load), median(list), median(total), file_mb, shown};
}

}  // namespace

int main(int argc, char** argv) {
    const size_t entries = argc > 1 ? std::stoul(argv[1]) : 50000;
    const size_t channels = argc > 2 ? std::stoul(argv[2]) : 50000;

    std::vector<zx::Category> provider;
    for (size_t c = 0; c < entries; ++c)
        provider.push_back(zx::Category{std::to_string(1000 + c), "FR| Catégorie " + std::to_string(c), nullptr});

    const Figures plain = measure(make_document(0, entries), provider);
    std::printf("entries=%zu shown=%zu file_mb=%.2f\n", entries, plain.shown, plain.file_mb);
    std::printf("load_ms=%.2f\nlist_ms=%.2f\napply_ms=%.2f\n", plain.load_ms, plain.list_ms, plain.apply_ms);

    const Figures lists = measure(make_document(channels, entries), provider);
    std::printf("channels=%zu lists_file_mb=%.1f\nlists_load_ms=%.1f\n", channels, lists.file_mb, lists.load_ms);
    return 0;
}
