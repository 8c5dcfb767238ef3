#pragma once
// The image cache's folder ("image-cache" in the data folder): one file per cached image, named
// by the SHA-256 of the image's address and an extension from its content type. The program
// keeps an index of the folder in memory (`ImgCacheIndex`), listed once and then kept by its own
// stores and evictions, so that a lookup never lists the folder. The quota is enforced by
// eviction passes (once at start and after newly stored images), which remove the files stored
// longest ago.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/main_loop.h"
#include "util/result.h"
#include "util/runtime.h"

namespace zx {

inline constexpr uint64_t kImgCacheQuota = 209715200;        // 200 MiB
inline constexpr uint64_t kImgCacheEvictTarget = 167772160;  // 160 MiB

struct ImgCacheStats {
    uint64_t count = 0;
    uint64_t total_bytes = 0;
};

// What the cache folder holds, by file name: listed on first use, then kept by the stores and
// evictions made through it (the program is the folder's only writer). Every regular file counts
// towards the total, as in the folder's statistics; a file whose name is a hash, a "." and an
// extension is found by its hash. A file found missing on reading is dropped with `forget`.
// Thread-safe; the listing runs once, under the lock.
class ImgCacheIndex {
public:
    // The name of the file cached for `hash`, if any.
    Result<std::optional<std::string>> find(const std::filesystem::path& dir, std::string_view hash);
    // `name` was written into `dir` with `size` bytes (a file of the same name is replaced).
    Result<void> stored(const std::filesystem::path& dir, const std::string& name, uint64_t size);
    // `name` is no longer in the folder.
    void forget(std::string_view name);
    // The folder was emptied behind the index: the next use lists it again.
    void reset();
    // Count and total size of the files known.
    Result<ImgCacheStats> stats(const std::filesystem::path& dir);
    // One eviction pass: when the files hold more than `quota` bytes, the oldest (by last write)
    // are deleted until at most `target` bytes remain. Files that fail to delete are skipped.
    Result<void> evict(const std::filesystem::path& dir, uint64_t quota = kImgCacheQuota,
                       uint64_t target = kImgCacheEvictTarget);

private:
    struct Entry {
        std::filesystem::file_time_type written;
        uint64_t size = 0;
    };
    Result<void> load_locked(const std::filesystem::path& dir);
    void put_locked(const std::string& name, Entry entry);
    void erase_locked(const std::string& name);

    std::mutex m_lock;
    bool m_loaded = false;
    std::filesystem::path m_dir;
    std::unordered_map<std::string, Entry> m_files;          // by file name
    std::unordered_map<std::string, std::string> m_by_hash;  // hash -> file name
    uint64_t m_total = 0;
};

// The image cache's own work: its threads, and the gate that runs eviction passes one at a
// time. Pages ask for images by the thousand (a grid of posters), so the cache's folder work and
// downloads run on threads of their own, and the commands on the shared blocking pool (the
// player's among them) never wait behind them. An eviction pass asked for while another runs
// does not start beside it: the running pass goes round once more when it ends, so a burst of
// newly stored images costs a few listings of the folder instead of one per image.
class ImgCacheWork {
public:
    static constexpr size_t kThreads = 16;
    explicit ImgCacheWork(size_t threads = kThreads) : m_lane(threads) {}

    BlockingLane& lane() { return m_lane; }
    ImgCacheIndex& index() { return m_index; }
    // True when the caller is to run a pass now; false when one runs, which will go round again.
    bool request_eviction();
    // Called after each pass: true when a pass was asked for meanwhile (the caller runs it).
    bool eviction_finished();

private:
    BlockingLane m_lane;
    ImgCacheIndex m_index;
    std::mutex m_lock;
    bool m_evicting = false;
    bool m_evict_again = false;
};

// What the image cache works with: the runtime, the data folder that holds "image-cache", the
// main loop that the scheme's answers go back on (none in tests that take them on a runtime
// thread), and the program's image cache work (without it, as in tests of single requests, the
// blocking work goes to the runtime's pool, each operation lists the folder afresh and each
// stored image runs an eviction pass of its own).
struct ImgCache {
    Runtime* runtime = nullptr;
    std::filesystem::path data_dir;
    MainLoop* main_loop = nullptr;
    ImgCacheWork* work = nullptr;
};

// Runs the cache's blocking `fn` on its own threads (or the runtime's blocking pool without them).
template <typename Fn>
auto img_cache_blocking(const ImgCache& cache, Fn fn) -> Task<std::invoke_result_t<Fn>> {
    if (cache.work) return cache.work->lane().run(std::move(fn));
    return cache.runtime->run_blocking(std::move(fn));
}

// Calls `fn` with the program's index of the folder, or without the cache's work with an index
// listed for this call only.
template <typename Fn>
auto img_cache_with_index(const ImgCache& cache, Fn&& fn) {
    if (cache.work) return fn(cache.work->index());
    ImgCacheIndex once;
    return fn(once);
}

// The cache folder, created with its parents when missing.
Result<std::filesystem::path> img_cache_dir(const std::filesystem::path& data_dir);

// Count and total size of the regular files of `dir` (not entering sub-folders); zero when the
// folder does not exist.
Result<ImgCacheStats> img_cache_dir_stats(const std::filesystem::path& dir);

// One eviction pass over `dir` from a fresh listing (an index of its own): when its files hold more than `quota` bytes,
// the oldest (by last write) are deleted until at most `target` bytes remain. Files that fail to delete are skipped.
Result<void> img_cache_evict_dir(const std::filesystem::path& dir, uint64_t quota = kImgCacheQuota,
                                 uint64_t target = kImgCacheEvictTarget);
// The same for the application's cache folder, on the cache's threads.
Task<Result<void>> img_cache_evict(ImgCache cache);
// Asks for an eviction pass in the background (at start-up and after a newly stored image).
void img_cache_request_eviction(ImgCache cache);

// Deletes every entry of `dir` as a file, ignoring failures (a sub-folder stays).
Result<void> img_cache_clear_dir(const std::filesystem::path& dir);

// The file extension stored for a downloaded image's Content-Type ("bin" when unknown).
std::string img_cache_extension(std::string_view content_type);
// The Content-Type served for a cached file, from the text after the first "." of its name.
std::string_view img_cache_content_type(std::string_view file_name);

}  // namespace zx
