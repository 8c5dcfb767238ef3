// The strict JSON reader and the compact rewriter, which every answer and state file goes through.
// Promises: no crash or unbounded nesting; what the reader accepts, it reads back the same once
// written; the compact rewriter accepts exactly what the reader accepts and writes what writing
// the read value gives.

#include "fuzz_support.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zx::fuzz::expect;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto strict = zx::parse_json_strict(text);
    auto plain = zx::parse_json(text);
    auto compact = zx::json_compact_text(text);
    expect(strict.ok() == plain.ok(), "the strict and plain readers accept the same texts");
    expect(compact.ok() == plain.ok(), "the compact rewriter accepts what the reader accepts");
    if (!plain.ok()) {
        expect(!plain.error().empty(), "a refusal says why");
        return 0;
    }
    const std::string written = plain->dump();
    expect(compact->text == written, "the compact text is the read value written");
    expect(strict->value.dump() == written, "the strict reader reads the same value");
    auto again = zx::parse_json(written);
    expect(again.ok() && again->dump() == written, "a written value reads back the same");
    expect(strict->first_duplicate.empty() == strict->duplicated_under.empty(),
           "a repeated key is named with the member that holds it");
    return 0;
}
