// The update's signature file and the key it is checked with, read from the update server and
// the build's settings. The first byte picks the reader. Promises: no crash; a signature read
// never verifies data it was not made for (the key here signs nothing).

#include "updater/minisign.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zx::fuzz::expect;
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        (void)zx::minisign_parse_public_key(text);
        return 0;
    }
    auto signature = zx::minisign_parse_signature(text);
    if (!signature.ok()) return 0;
    // A key of zeros has no secret half: no signature can hold for it.
    zx::MinisignPublicKey key;
    key.key_id = signature->key_id;
    expect(!zx::minisign_verify(key, *signature, "update").ok(), "no signature holds for a key nobody has");
    return 0;
}
