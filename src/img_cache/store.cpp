/*
 * Keeps the image cache folder and an in-memory picture of it in step. ImgCacheIndex lists the
 * folder once, then answers lookups from two maps and a running byte total that its store and
 * removal methods adjust under one lock. An eviction request passes the gate in ImgCacheWork, runs
 * as a background task and does its file work through img_cache_blocking. The free functions on a
 * plain path read or change the folder without touching the program's index. Two tables translate
 * between content types and file extensions.
 */
#include "img_cache/store.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "util/app_paths.h"
#include "util/ascii.h"
#include "util/atomic_write.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

Error read_dir_error(const std::error_code& ec) { return make_error("read_dir image-cache : " + ec.message()); }

// A copy of an index entry, so that an eviction pass can sort and delete without holding the
// index's lock.
struct CachedFile {
    std::string name;
    fs::file_time_type written;
    uint64_t size;
};

}  // namespace

Result<fs::path> img_cache_dir(const fs::path& data_dir) {
    // An empty path would make the folder "image-cache" relative to the working directory.
    if (data_dir.empty()) {
        return make_error("app_data_dir : dossier de données de l'application inconnu");
    }
    const fs::path dir = data_dir / "image-cache";
    auto made = ensure_private_dir(dir);
    if (!made) return make_error("mkdir image-cache : " + made.error());
    return dir;
}

Result<ImgCacheStats> img_cache_dir_stats(const fs::path& dir) {
    std::error_code ec;
    const bool exists = fs::exists(dir, ec);
    if (ec || !exists) return ImgCacheStats{};
    fs::directory_iterator it(dir, ec);
    if (ec) return read_dir_error(ec);
    ImgCacheStats stats;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        // Symbolic links are not followed: only the folder's own regular files count.
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
        const uint64_t size = it->file_size(entry_ec);
        // On an error file_size gives the largest integer, which must not reach the total.
        if (entry_ec) continue;
        ++stats.count;
        stats.total_bytes += size;
    }
    return stats;
}

// The caller holds m_lock. A missing folder counts as loaded and empty, and asking for another
// folder drops the old entries. On first use or after a reset, a folder that cannot be opened
// leaves m_loaded false, so the next call tries again.
Result<void> ImgCacheIndex::load_locked(const fs::path& dir) {
    if (m_loaded && m_dir == dir) return {};
    m_files.clear();
    m_by_hash.clear();
    m_total = 0;
    std::error_code ec;
    const bool exists = fs::exists(dir, ec);
    if (!ec && exists) {
        fs::directory_iterator it(dir, ec);
        if (ec) return read_dir_error(ec);
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code entry_ec;
            // Symbolic links are not followed: only the folder's own regular files count.
            if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
            Entry entry{it->last_write_time(entry_ec), 0};
            if (entry_ec) continue;
            entry.size = it->file_size(entry_ec);
            if (entry_ec) continue;
            put_locked(it->path().filename().string(), entry);
        }
    }
    m_dir = dir;
    m_loaded = true;
    return {};
}

// Adds or replaces one entry, the caller holding m_lock. With a total of 1000, replacing a
// 300-byte file by one of 500 gives 1000 - 300 + 500 = 1200. The min keeps the unsigned total from
// wrapping below zero.
void ImgCacheIndex::put_locked(const std::string& name, Entry entry) {
    auto [at, added] = m_files.try_emplace(name, entry);
    if (!added) {
        m_total -= std::min(m_total, at->second.size);
        at->second = entry;
    }
    m_total += entry.size;
    const size_t dot = name.find('.');
    // "ab12.png" is found by "ab12"; "README" and ".tmp" only count towards the total. If
    // "ab12.jpg" comes later, the hash keeps pointing to "ab12.png".
    if (added && dot != std::string::npos && dot > 0) m_by_hash.try_emplace(name.substr(0, dot), name);
}

void ImgCacheIndex::erase_locked(const std::string& name) {
    const auto at = m_files.find(name);
    if (at == m_files.end()) return;
    m_total -= std::min(m_total, at->second.size);
    m_files.erase(at);
    const size_t dot = name.find('.');
    if (dot == std::string::npos) return;
    const auto hash = m_by_hash.find(name.substr(0, dot));
    // The hash may belong to a file with another extension, whose lookup entry must survive this
    // removal.
    if (hash != m_by_hash.end() && hash->second == name) m_by_hash.erase(hash);
}

Result<std::optional<std::string>> ImgCacheIndex::find(const fs::path& dir, std::string_view hash) {
    std::lock_guard lock(m_lock);
    ZX_TRY_VOID(load_locked(dir));
    const auto at = m_by_hash.find(std::string(hash));
    if (at == m_by_hash.end()) return std::optional<std::string>();
    return std::optional<std::string>(at->second);
}

// If the load below is the first, it may already list the new file; put_locked then replaces that
// entry, so its size is not counted twice.
Result<void> ImgCacheIndex::stored(const fs::path& dir, const std::string& name, uint64_t size) {
    std::error_code ec;
    const auto written = fs::last_write_time(dir / name, ec);
    std::lock_guard lock(m_lock);
    ZX_TRY_VOID(load_locked(dir));
    put_locked(name, Entry{ec ? fs::file_time_type::clock::now() : written, size});
    return {};
}

void ImgCacheIndex::forget(std::string_view name) {
    std::lock_guard lock(m_lock);
    erase_locked(std::string(name));
}

// The maps stay filled until load_locked clears them on the next use.
void ImgCacheIndex::reset() {
    std::lock_guard lock(m_lock);
    m_loaded = false;
}

Result<ImgCacheStats> ImgCacheIndex::stats(const fs::path& dir) {
    std::lock_guard lock(m_lock);
    ZX_TRY_VOID(load_locked(dir));
    return ImgCacheStats{m_files.size(), m_total};
}

// Copies the entries under the lock, then deletes with the lock free, so lookups can go on
// meanwhile. A total equal to the quota deletes nothing. With the defaults a pass starts above
// 209715200 bytes and stops at 167772160 or less, which leaves about 40 MiB of room before another
// has work to do.
Result<void> ImgCacheIndex::evict(const fs::path& dir, uint64_t quota, uint64_t target) {
    std::vector<CachedFile> files;
    {
        std::lock_guard lock(m_lock);
        ZX_TRY_VOID(load_locked(dir));
        if (m_total <= quota) return {};
        files.reserve(m_files.size());
        for (const auto& [name, entry] : m_files) files.push_back({name, entry.written, entry.size});
    }
    // Oldest first; files written at the same moment go by name, so that a pass is repeatable.
    std::sort(files.begin(), files.end(), [](const CachedFile& a, const CachedFile& b) {
        return a.written != b.written ? a.written < b.written : a.name < b.name;
    });
    for (const CachedFile& file : files) {
        {
            // The total is read afresh for each file, since stores may change it during the pass.
            // This scope must close before forget, which takes the same non-recursive mutex.
            std::lock_guard lock(m_lock);
            if (m_total <= target) break;
        }
        std::error_code remove_ec;
        fs::remove(dir / file.name, remove_ec);
        // Removed now, or already gone: either way no longer in the folder.
        if (!remove_ec) forget(file.name);
    }
    return {};
}

Result<void> img_cache_evict_dir(const fs::path& dir, uint64_t quota, uint64_t target) {
    ImgCacheIndex index;
    return index.evict(dir, quota, target);
}

Task<Result<void>> img_cache_evict(ImgCache cache) {
    // The reference stays valid because cache lives in this coroutine's frame, which waits for the
    // pass to end.
    auto pass = img_cache_blocking(cache, [&cache]() -> Result<void> {
        const fs::path dir = ZX_TRY(img_cache_dir(cache.data_dir));
        return img_cache_with_index(cache, [&dir](ImgCacheIndex& index) { return index.evict(dir); });
    });
    co_return co_await std::move(pass);
}

bool ImgCacheWork::request_eviction() {
    std::lock_guard lock(m_lock);
    if (m_evicting) {
        m_evict_again = true;
        return false;
    }
    m_evicting = true;
    return true;
}

// When it returns true, m_evicting stays set, so requests made during the extra pass only raise
// the flag again. Checking the flag and clearing m_evicting under one lock means no request slips
// between the two.
bool ImgCacheWork::eviction_finished() {
    std::lock_guard lock(m_lock);
    if (m_evict_again) {
        m_evict_again = false;
        return true;
    }
    m_evicting = false;
    return false;
}

void img_cache_request_eviction(ImgCache cache) {
    if (cache.work && !cache.work->request_eviction()) return;
    // The cache goes in as a parameter, which the coroutine frame keeps; a capture would die with
    // the temporary lambda. Each pass must be followed by eviction_finished, or m_evicting would
    // stay set and block later requests.
    cache.runtime->spawn([](ImgCache cache) -> Task<void> {
        // A failed pass leaves no trace: the next stored image asks for another.
        do {
            auto pass = img_cache_evict(cache);
            (void)co_await std::move(pass);
        } while (cache.work && cache.work->eviction_finished());
    }(std::move(cache)));
}

Result<void> img_cache_clear_dir(const fs::path& dir) {
    std::error_code ec;
    const bool exists = fs::exists(dir, ec);
    if (ec || !exists) return {};
    fs::directory_iterator it(dir, ec);
    if (ec) return read_dir_error(ec);
    // Paths are gathered first, so that deleting does not disturb the listing under way.
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    for (const auto& path : entries) {
        // A plain unlink: a sub-folder fails and stays, as does anything else that resists.
        if (::unlink(path.c_str()) != 0) continue;
    }
    return {};
}

// Parameters, case and outer blanks are ignored: " Image/PNG ; q=1" gives "png". An empty or blank
// type gives "bin".
std::string img_cache_extension(std::string_view content_type) {
    std::string type = ascii_lower(content_type.substr(0, content_type.find(';')));
    const auto first = type.find_first_not_of(" \t\r\n");
    const auto last = type.find_last_not_of(" \t\r\n");
    type = first == std::string::npos ? "" : type.substr(first, last - first + 1);
    if (type == "image/jpeg" || type == "image/jpg") return "jpg";
    if (type == "image/png") return "png";
    if (type == "image/gif") return "gif";
    if (type == "image/webp") return "webp";
    if (type == "image/avif") return "avif";
    if (type == "image/bmp") return "bmp";
    if (type == "image/svg+xml") return "svg";
    if (type == "image/x-icon" || type == "image/vnd.microsoft.icon") return "ico";
    return "bin";
}

// Takes everything after the first dot: "ab12.JPG" gives "image/jpeg", but "a.b.png" yields
// "b.png" and falls through to the generic type, as "bin" does.
std::string_view img_cache_content_type(std::string_view file_name) {
    const size_t dot = file_name.find('.');
    const std::string ext = dot == std::string_view::npos ? "" : ascii_lower(file_name.substr(dot + 1));
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    if (ext == "avif") return "image/avif";
    if (ext == "bmp") return "image/bmp";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "ico") return "image/x-icon";
    return "application/octet-stream";
}

}  // namespace zx
