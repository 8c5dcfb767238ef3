// The category document applied to a large live catalogue, the way each remote catalogue request
// does it: read and parse "categories.json", drop protected lists, and arrange the provider's
// live categories. The document holds live lists with CHANNELS channels in all (each with the
// provider's stream object), 2,000 hidden streams, 500 rename rules, overrides and a custom
// order of every category; the provider lists CATEGORIES live categories.
//
// Prints the median of 21 rounds: `load_ms` (read and parse), `list_ms` (the application to the
// category list) and `apply_ms` (both: what one request costs), and the file size.
//
// Usage: categories_apply [CHANNELS] [CATEGORIES]   (defaults 50000 and 2000)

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
    for (size_t c = 0; c < categories; ++c) {
        const std::string id = std::to_string(1000 + c);
        if (c % 10 == 0) d.live[id] = {true, ""};
        if (c % 7 == 0) d.live[id] = {false, "  Catégorie " + std::to_string(c) + "  "};
    }
    auto& order = d.order["live"];
    for (size_t c = categories; c-- > 0;) order.push_back(std::to_string(1000 + c));

    for (size_t h = 0; h < 2000; ++h) d.hidden_streams[std::to_string(1000 + h % 40)].push_back(100000 + h * 3);
    for (size_t r = 0; r < 500; ++r)
        d.live_rename_rules[std::to_string(1000 + r % 50)].push_back(
            zx::RenameRule{"FR" + std::to_string(r) + " |", r % 2 ? "suffix" : "prefix"});
    for (size_t s = 0; s < 3000; ++s) d.live_stream_order[std::to_string(1000 + s % 30)].push_back(200000 + s);

    const size_t per_list = 10000;
    for (size_t i = 0; i < channels; ++i) {
        if (i % per_list == 0) d.live_lists.push_back(zx::LiveList{d.live_lists.size() + 1, "Liste " + std::to_string(i / per_list)});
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

}  // namespace

int main(int argc, char** argv) {
    const size_t channels = argc > 1 ? std::stoul(argv[1]) : 50000;
    const size_t categories = argc > 2 ? std::stoul(argv[2]) : 2000;

    char tmpl[] = "/tmp/zx-bench-categories-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::filesystem::path dir = tmpl;
    zx::SystemClock clock;
    const zx::CategoriesFolder folder{dir, clock};
    if (auto saved = zx::categories_save(folder, make_document(channels, categories)); !saved) {
        std::fprintf(stderr, "save: %s\n", saved.error().c_str());
        return 1;
    }
    std::vector<zx::Category> provider;
    for (size_t c = 0; c < categories; ++c)
        provider.push_back(zx::Category{std::to_string(1000 + c), "FR| Catégorie " + std::to_string(c), nullptr});

    std::vector<double> load, list, total;
    size_t shown = 0;
    for (int round = 0; round < 21; ++round) {
        const auto start = Clock::now();
        const zx::CategoriesData d = zx::categories_load_for_serving(folder);
        const double loaded = ms_since(start);
        const auto applied_at = Clock::now();
        shown = zx::categories_apply_to_list(provider, "live", d).size();
        list.push_back(ms_since(applied_at));
        load.push_back(loaded);
        total.push_back(ms_since(start));
    }
    const auto file_mb = static_cast<double>(std::filesystem::file_size(dir / "categories.json")) / 1e6;
    std::filesystem::remove_all(dir);

    std::printf("channels=%zu categories=%zu shown=%zu file_mb=%.1f\n", channels, categories, shown, file_mb);
    std::printf("load_ms=%.2f\nlist_ms=%.3f\napply_ms=%.2f\n", median(load), median(list), median(total));
    return 0;
}
