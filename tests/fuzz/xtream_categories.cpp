// The provider's category lists. Promises: no crash; a list read is written as a list that reads
// back the same.

#include "fuzz_support.h"
#include "xtream/xtream_catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zx::fuzz::expect;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto list = zx::xtream_parse_categories(text);
    if (!list.ok()) return 0;
    const std::string written = zx::xtream_categories_serialize(*list);
    auto again = zx::xtream_parse_categories(written);
    expect(again.ok(), "a category list read is written as one that reads");
    expect(zx::xtream_categories_serialize(*again) == written, "a category list reads back the same");
    return 0;
}
