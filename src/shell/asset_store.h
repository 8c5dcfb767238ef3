#pragma once
// The embedded front end at run time: a path answers with the decompressed bytes. The table
// itself caches nothing; the window's page server reads it through `CachedAssets`, which keeps
// each file decompressed once served (about 2 MB for the whole front end).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_table.h"

namespace zx {

// What the page server reads; tests give it a small map instead of the real table.
class AssetSource {
public:
    virtual ~AssetSource() = default;
    // The file's bytes; nothing for an unknown key or a stream that does not decompress.
    virtual std::optional<std::string> get(std::string_view key) const = 0;
    // The global script digests followed by the page's own inline-script digests.
    virtual std::vector<std::string> policy_digests(std::string_view page_key) const = 0;
};

class EmbeddedAssets final : public AssetSource {
public:
    explicit EmbeddedAssets(const AssetTable& table = kEmbeddedAssets) : m_table(table) {}
    std::optional<std::string> get(std::string_view key) const override;
    std::vector<std::string> policy_digests(std::string_view page_key) const override;
    // Every (key, compressed bytes) pair, in key order.
    std::vector<std::pair<std::string_view, std::string_view>> iterate() const;

private:
    const AssetTable& m_table;
};

// Keeps every file it served in memory, so a file asked again (each start of a page asks its
// modules, style sheets and tables again) is not decompressed a second time. Absent keys are not
// remembered: asking them costs a table search.
class CachedAssets final : public AssetSource {
public:
    explicit CachedAssets(const AssetSource& source) : m_source(source) {}
    std::optional<std::string> get(std::string_view key) const override;
    std::vector<std::string> policy_digests(std::string_view page_key) const override;

private:
    const AssetSource& m_source;
    mutable std::mutex m_mutex;
    mutable std::map<std::string, std::string, std::less<>> m_files;
};

// Decompresses one whole Brotli stream; nothing when it is truncated or corrupt.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace zx
