#pragma once
// The image cache's folder ("image-cache" in the data folder): one file per cached image, named
// by the SHA-256 of the image's address and an extension from its content type. The process
// keeps no index: every operation lists the folder. The quota is enforced by eviction passes
// (once at start and after each newly stored image), which remove the files stored longest ago.
// A pass lists the whole folder, so the passes of one cache run one at a time (`ImgCacheEvictions`).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/main_loop.h"
#include "util/result.h"
#include "util/runtime.h"

namespace zx {

// What the image cache works with: the runtime for its blocking work, the data folder that
// holds "image-cache", and the main loop that the scheme's answers go back on (none in tests
// that take them on a runtime thread).
// Eviction passes of one cache, one at a time: a pass asked for while another runs is made once
// that one has ended, however many were asked for meanwhile, so each stored image is still followed
// by a pass that starts after it, and a burst of images costs two passes instead of one each.
class ImgCacheEvictions {
public:
    // True when the caller runs a pass now and calls `finished()` after it; false when a pass is
    // running and another will follow it.
    bool begin();
    // True when a pass was asked for while this one ran: the caller runs one more.
    bool finished();

private:
    std::mutex m_lock;
    bool m_running = false;
    bool m_again = false;
};

struct ImgCache {
    Runtime* runtime = nullptr;
    std::filesystem::path data_dir;
    MainLoop* main_loop = nullptr;
    // Shared by the copies that serve one window's pictures; without it every pass runs at once.
    std::shared_ptr<ImgCacheEvictions> evictions;
};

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
// The same for the application's cache folder, on the blocking pool.
Task<Result<void>> img_cache_evict(ImgCache cache);
// Starts one eviction pass in the background (at start-up, and after a newly stored image), or
// leaves it to the pass under way when `cache.evictions` says one runs.
void img_cache_start_eviction(ImgCache cache);

// Deletes every entry of `dir` as a file, ignoring failures (a sub-folder stays).
Result<void> img_cache_clear_dir(const std::filesystem::path& dir);

// The file extension stored for a downloaded image's Content-Type ("bin" when unknown).
std::string img_cache_extension(std::string_view content_type);
// The Content-Type served for a cached file, from the text after the first "." of its name.
std::string_view img_cache_content_type(std::string_view file_name);

}  // namespace zx
