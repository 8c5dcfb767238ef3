#pragma once
// What every fuzz target shares: a way to stop on a broken promise with a message that names it
// (libFuzzer then keeps the input that did it), and a split of one input into pieces, so that the
// readers fed piece by piece see their buffers end at every place.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace zx::fuzz {

[[noreturn]] inline void broken(const char* promise) {
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

inline void expect(bool holds, const char* promise) {
    if (!holds) broken(promise);
}

// The input as text, and the first byte (when there is one) as the size of the pieces it is fed in.
struct Pieces {
    std::string_view text;
    size_t piece = 0;  // 0: all at once
};

inline Pieces split_input(const uint8_t* data, size_t size) {
    if (size == 0) return {};
    const size_t piece = data[0] % 17;  // 0 to 16 bytes, 0 meaning the whole text
    return {std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), piece};
}

template <class Feed>
void feed_in_pieces(const Pieces& in, Feed&& feed) {
    if (in.piece == 0) {
        feed(in.text);
        return;
    }
    for (size_t at = 0; at < in.text.size(); at += in.piece) feed(in.text.substr(at, in.piece));
}

}  // namespace zx::fuzz
