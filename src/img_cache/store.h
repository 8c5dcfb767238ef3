#pragma once
// The image cache's folder ("image-cache" in the data folder): one file per cached image, named
// by the SHA-256 of the image's address and an extension from its content type. The process
// keeps no index: every operation lists the folder. The quota is enforced by eviction passes
// (once at start and after newly stored images), which remove the files stored longest ago.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "util/main_loop.h"
#include "util/result.h"
#include "util/runtime.h"

namespace zx {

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
    // True when the caller is to run a pass now; false when one runs, which will go round again.
    bool request_eviction();
    // Called after each pass: true when a pass was asked for meanwhile (the caller runs it).
    bool eviction_finished();

private:
    BlockingLane m_lane;
    std::mutex m_lock;
    bool m_evicting = false;
    bool m_evict_again = false;
};

// What the image cache works with: the runtime, the data folder that holds "image-cache", the
// main loop that the scheme's answers go back on (none in tests that take them on a runtime
// thread), and the program's image cache work (without it, as in tests of single requests, the
// blocking work goes to the runtime's pool and each stored image runs an eviction pass of its
// own).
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

inline constexpr uint64_t kImgCacheQuota = 209715200;        // 200 MiB
inline constexpr uint64_t kImgCacheEvictTarget = 167772160;  // 160 MiB

struct ImgCacheStats {
    uint64_t count = 0;
    uint64_t total_bytes = 0;
};

// The cache folder, created with its parents when missing.
Result<std::filesystem::path> img_cache_dir(const std::filesystem::path& data_dir);

// Count and total size of the regular files of `dir` (not entering sub-folders); zero when the
// folder does not exist.
Result<ImgCacheStats> img_cache_dir_stats(const std::filesystem::path& dir);

// One eviction pass over `dir`: when its files hold more than `quota` bytes, the oldest (by last
// write) are deleted until at most `target` bytes remain. Files that fail to delete are skipped.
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
