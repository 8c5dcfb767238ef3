// The sync store's file, "sync.json". Promises: no crash; a store it reads is written back as a
// text that reads as the same store.

#include "sync/sync_store.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zx::fuzz::expect;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto store = zx::sync_store_parse(text);
    if (!store.ok()) return 0;
    const std::string written = zx::sync_store_serialize(*store);
    auto again = zx::sync_store_parse(written);
    expect(again.ok(), "a written store reads back");
    expect(zx::sync_store_serialize(*again) == written, "a written store reads back the same");
    return 0;
}
