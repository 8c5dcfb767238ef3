/*
 * Looks front-end files up in a sorted constant table and decompresses them on request. A cache
 * can stand in front of the table: it answers from memory when it can and otherwise asks its
 * source, which it holds by reference and which must outlive it. Script digests for the security
 * policy come straight from the table in either case.
 */
#include "shell/asset_store.h"

#include <brotli/decode.h>

#include <algorithm>

namespace zx {

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    // The output size is not known beforehand, so the buffer starts at the compressed size, at
    // least 64 bytes, and doubles when full: 10 bytes of input give 64, then 128, then 256.
    out.resize(std::max<std::size_t>(size, 64));
    size_t available_in = size;
    const uint8_t* next_in = data;
    size_t written = 0;
    BrotliDecoderResult r;
    for (;;) {
        size_t available_out = out.size() - written;
        // Computed afresh on each turn, because the resize below may move the buffer.
        uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + written;
        r = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        written = out.size() - available_out;
        if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
        out.resize(out.size() * 2);
    }
    BrotliDecoderDestroyInstance(state);
    // A stream that ends early asks for more input: the file is truncated and counts as absent.
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    out.resize(written);
    return out;
}

std::optional<std::string> EmbeddedAssets::get(std::string_view key) const {
    const AssetEntry* end = m_table.entries + m_table.count;
    // The binary search relies on the table's byte order by key; an unsorted table would hide
    // files that are present.
    const AssetEntry* it =
        std::lower_bound(m_table.entries, end, key, [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    if (it == end || it->key != key) return std::nullopt;
    return brotli_decompress(it->data, it->size);
}

std::vector<std::string> EmbeddedAssets::policy_digests(std::string_view page_key) const {
    // A page without an entry of its own still gets the global digests.
    std::vector<std::string> out(m_table.global_digests, m_table.global_digests + m_table.global_count);
    for (std::size_t i = 0; i < m_table.page_count; ++i) {
        if (m_table.pages[i].key != page_key) continue;
        out.insert(out.end(), m_table.pages[i].digests, m_table.pages[i].digests + m_table.pages[i].count);
    }
    return out;
}

std::optional<std::string> CachedAssets::get(std::string_view key) const {
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_files.find(key); it != m_files.end()) return it->second;
    }
    // Decompression runs outside the lock, so other files can be served meanwhile. Two threads may
    // both decompress the same file; try_emplace then keeps the copy stored first.
    auto bytes = m_source.get(key);
    if (!bytes) return std::nullopt;
    std::lock_guard lock(m_mutex);
    // The caller gets a copy: a page's placeholders are replaced in the answer, never here.
    return m_files.try_emplace(std::string(key), std::move(*bytes)).first->second;
}

std::vector<std::string> CachedAssets::policy_digests(std::string_view page_key) const {
    return m_source.policy_digests(page_key);
}

std::vector<std::pair<std::string_view, std::string_view>> EmbeddedAssets::iterate() const {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    for (std::size_t i = 0; i < m_table.count; ++i)
        out.emplace_back(
            m_table.entries[i].key,
            std::string_view(reinterpret_cast<const char*>(m_table.entries[i].data), m_table.entries[i].size));
    return out;
}

}  // namespace zx
