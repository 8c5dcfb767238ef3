/*
 * Fills temporary folders with numbered sparse files and checks what the image store counts,
 * evicts and remembers. make_files() gives file i a write time i minutes after a common start, so
 * low numbers are the oldest, and remaining() reads the surviving numbers back from the names.
 * Eviction is tried as a direct call on the folder, through the gate of ImgCacheWork and through
 * ImgCacheIndex, whose knowledge is compared with a fresh listing. The last test goes through the
 * registered commands.
 */
#include "img_cache/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "img_cache/img_cache_commands.h"
#include "support/app_fixture.h"

namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMiB = 1024 * 1024;

// The six letters repeat, so the number is what makes a name unique: 7 gives 64 times b, then
// 7.png. remaining() relies on the number starting at position 64.
std::string name_of(int i) { return std::string(64, 'a' + i % 6) + std::to_string(i) + ".png"; }

// Sparse files of the given sizes, each written `age` seconds before a fixed moment. They take
// no room on disk while the listing reports their full size.
void make_files(const fs::path& dir, int count, uint64_t size) {
    fs::create_directories(dir);
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i) order[i] = i;
    // Created in a shuffled order, so that only the times decide what goes first.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    // A day back leaves room for the minutes: with fewer than 1440 files, anything a test writes
    // later at the present time is newer than these.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (int i : order) {
        const fs::path file = dir / name_of(i);
        zx::test::write_file(file, "");
        fs::resize_file(file, size);
        // Comes last because writing and resizing both move the time to the present.
        fs::last_write_time(file, base + std::chrono::minutes(i));
    }
}

// Fit for folders filled by make_files() alone: a shorter file name makes substr() throw. The sort
// is needed because a directory is listed in no fixed order.
std::vector<int> remaining(const fs::path& dir) {
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().stem().string();
        out.push_back(std::stoi(name.substr(64)));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ImgCacheStore, EvictionRemovesTheOldestDownToTheTarget) {
    zx::test::TempDir tmp;
    const fs::path dir = tmp / "image-cache";
    make_files(dir, 25, 10 * kMiB);  // 250 MiB
    ASSERT_EQ(zx::img_cache_dir_stats(dir)->total_bytes, 250 * kMiB);

    ASSERT_TRUE(zx::img_cache_evict_dir(dir).ok());
    const auto stats = *zx::img_cache_dir_stats(dir);
    EXPECT_LE(stats.total_bytes, zx::kImgCacheEvictTarget);
    // Files 0 to 8 go. With eight gone, 170 MiB would remain, already under the quota of 200 MiB,
    // but a pass carries on down to the lower target, which 160 MiB meets.
    EXPECT_EQ(stats.count, 16u);
    std::vector<int> newest;
    for (int i = 9; i < 25; ++i) newest.push_back(i);
    EXPECT_EQ(remaining(dir), newest);
}

TEST(ImgCacheStore, NoEvictionAtTheQuota) {
    zx::test::TempDir tmp;
    const fs::path dir = tmp / "image-cache";
    make_files(dir, 20, 10 * kMiB);  // exactly 209715200 bytes
    // 200 MiB lies above the target but not above the quota, and a pass removes nothing until the
    // quota is exceeded.
    ASSERT_TRUE(zx::img_cache_evict_dir(dir).ok());
    EXPECT_EQ(zx::img_cache_dir_stats(dir)->count, 20u);
}

// Passes asked for while one runs are folded into one more pass after it.
TEST(ImgCacheStore, EvictionPassesRunOneAtATime) {
    // A true from request_eviction() tells the caller to run a pass and to report its end with
    // eviction_finished(). A true from there means to run another pass and report again. Two
    // requests made during a pass therefore cost one extra pass, not two, and the gate opens again
    // once a report returns false.
    zx::ImgCacheWork work(1);
    EXPECT_TRUE(work.request_eviction()) << "nothing runs: this pass runs now";
    EXPECT_FALSE(work.request_eviction()) << "a pass runs: no second one beside it";
    EXPECT_FALSE(work.request_eviction());
    EXPECT_TRUE(work.eviction_finished()) << "one more pass for the requests made meanwhile";
    EXPECT_FALSE(work.eviction_finished()) << "nothing asked during that pass";
    EXPECT_TRUE(work.request_eviction()) << "a later request runs at once";
    EXPECT_FALSE(work.eviction_finished());
}

// A burst of requests through the gate still brings the folder under the quota, and so does a
// request after the burst's passes ended.
TEST(ImgCacheStore, GatedEvictionKeepsTheQuota) {
    zx::test::TempDir tmp;
    const fs::path dir = tmp / "data" / "image-cache";
    auto runtime = zx::Runtime::create(2, 2);
    zx::ImgCacheWork work(2);
    const zx::ImgCache cache{runtime.get(), tmp / "data", nullptr, &work};
    // The passes run in the background, so the folder is polled for up to 10 seconds. The final
    // look decides, so a pass that ends just after the loop still counts.
    auto evicted = [&] {
        for (int i = 0; i < 1000 && zx::img_cache_dir_stats(dir)->total_bytes > zx::kImgCacheEvictTarget; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return zx::img_cache_dir_stats(dir)->total_bytes <= zx::kImgCacheEvictTarget;
    };
    make_files(dir, 25, 10 * kMiB);
    for (int i = 0; i < 20; ++i) zx::img_cache_request_eviction(cache);
    ASSERT_TRUE(evicted());
    EXPECT_EQ(remaining(dir).front(), 9) << "the oldest went first";

    // The 25 files stored again through the program's index: 250 MiB.
    make_files(dir, 25, 10 * kMiB);
    // Files 0 to 8 are back on disk, but the index follows what is reported to it, not the disk.
    // Without these calls it could go on counting the 160 MiB left by the first eviction.
    for (const auto& e : fs::directory_iterator(dir))
        ASSERT_TRUE(work.index().stored(dir, e.path().filename().string(), 10 * kMiB).ok());
    zx::img_cache_request_eviction(cache);
    EXPECT_TRUE(evicted());
    // work is declared after runtime and so destroyed before it; the threads have to be joined
    // while work still exists.
    runtime->stop_and_join();
}

// The index lists the folder once, then follows the stores, replacements and evictions made
// through it: what it knows is what a fresh listing of the folder finds.
TEST(ImgCacheStore, IndexFollowsStoresAndEvictions) {
    zx::test::TempDir tmp;
    const fs::path dir = tmp / "image-cache";
    make_files(dir, 25, 10 * kMiB);
    // The sub-folder and the link must stay out of the counts, while the unfinished file is a
    // regular one and adds its 2 bytes.
    fs::create_directories(dir / "sub");
    zx::test::write_file(dir / "sub" / "inner.png", std::string(100, 'x'));
    zx::test::write_file(tmp / "outside.png", std::string(1000, 'x'));
    fs::create_symlink(tmp / "outside.png", dir / "link.png");
    zx::test::write_file(dir / ".partial.png.1.2.tmp", "12");
    zx::ImgCacheIndex index;
    auto same_as_listing = [&](const char* when) {
        const auto known = *index.stats(dir);
        const auto listed = *zx::img_cache_dir_stats(dir);
        EXPECT_EQ(known.count, listed.count) << when;
        EXPECT_EQ(known.total_bytes, listed.total_bytes) << when;
    };
    // find() takes the name without its extension and gives back the full file name.
    auto found = [&](int i) { return index.find(dir, name_of(i).substr(0, name_of(i).find('.')))->value_or(""); };
    same_as_listing("first listing");
    EXPECT_EQ(found(3), name_of(3));
    // 64 times f is how name_of(5) begins, so a key has to match the whole name before the dot,
    // not a part of it.
    EXPECT_EQ(index.find(dir, std::string(64, 'f'))->value_or(""), "");

    ASSERT_TRUE(index.evict(dir).ok());
    same_as_listing("after the eviction");
    EXPECT_LE(index.stats(dir)->total_bytes, zx::kImgCacheEvictTarget);
    // Files 9 to 24 make 160 MiB, which would fit, but the 2 bytes of the unfinished file push the
    // total over the target. File 9 goes too, and 150 MiB plus 2 bytes remain.
    EXPECT_EQ(found(9), "") << "evicted: the small newer file keeps the total just over the target before";
    EXPECT_EQ(found(10), name_of(10)) << "kept";

    // A new image, then the same one again with other bytes: counted once, at its new size.
    zx::test::write_file(dir / name_of(30), std::string(5000, 'x'));
    ASSERT_TRUE(index.stored(dir, name_of(30), 5000).ok());
    zx::test::write_file(dir / name_of(30), std::string(7000, 'x'));
    ASSERT_TRUE(index.stored(dir, name_of(30), 7000).ok());
    same_as_listing("after two stores of one image");
    EXPECT_EQ(found(30), name_of(30));

    // Over the quota through stores alone: the pass removes the oldest and keeps the newest.
    for (int i = 31; i < 36; ++i) {
        zx::test::write_file(dir / name_of(i), "");
        fs::resize_file(dir / name_of(i), 10 * kMiB);
        ASSERT_TRUE(index.stored(dir, name_of(i), 10 * kMiB).ok());
    }
    // Before this pass there are 150 MiB in files 10 to 24, 50 MiB in files 31 to 35, 7000 bytes
    // in file 30 and the 2 bytes: 7002 bytes over the quota of 200 MiB, enough to start the
    // removals.
    ASSERT_TRUE(index.evict(dir).ok());
    same_as_listing("after the second eviction");
    EXPECT_EQ(found(35), name_of(35));
    EXPECT_EQ(found(10), "");

    // A file gone behind the index is forgotten when found missing; an emptied folder is listed again.
    fs::remove(dir / name_of(35));
    index.forget(name_of(35));
    same_as_listing("after a forgotten file");
    // Clearing works on the folder and knows nothing of this index, so reset() has to follow;
    // otherwise the old entries would still be counted.
    ASSERT_TRUE(zx::img_cache_clear_dir(dir).ok());
    index.reset();
    same_as_listing("after the folder was emptied");
    EXPECT_EQ(found(30), "");
}

TEST(ImgCacheStore, StatsCountOnlyRegularFiles) {
    zx::test::TempDir tmp;
    const fs::path dir = tmp / "image-cache";
    EXPECT_EQ(zx::img_cache_dir_stats(dir)->count, 0u) << "a missing folder counts as empty";
    fs::create_directories(dir / "sub");
    zx::test::write_file(dir / "sub" / "inner.png", "12345");
    zx::test::write_file(dir / "a.png", "123");
    zx::test::write_file(dir / "b.bin", "1234567");
    zx::test::write_file(tmp / "outside.png", std::string(1000, 'x'));
    fs::create_symlink(tmp / "outside.png", dir / "link.png");
    const auto stats = *zx::img_cache_dir_stats(dir);
    // The two files directly in the folder hold 3 and 7 bytes. Following the link would add 1000,
    // entering the sub-folder 5.
    EXPECT_EQ(stats.count, 2u);
    EXPECT_EQ(stats.total_bytes, 10u);

    ASSERT_TRUE(zx::img_cache_clear_dir(dir).ok());
    EXPECT_EQ(zx::img_cache_dir_stats(dir)->count, 0u);
    EXPECT_TRUE(fs::exists(dir / "sub" / "inner.png")) << "sub-folders are not entered";
    EXPECT_TRUE(fs::exists(tmp / "outside.png")) << "a link is removed, not its target";
}

TEST(ImgCacheStore, TypeTables) {
    // Letter case, blanks around the type and parameters after the semicolon are ignored. A type
    // outside the table is not refused but becomes bin.
    const std::pair<const char*, const char*> extensions[] = {
        {"image/jpeg", "jpg"},
        {"IMAGE/JPG", "jpg"},
        {"image/png; charset=x", "png"},
        {" image/gif ", "gif"},
        {"image/webp", "webp"},
        {"image/avif", "avif"},
        {"image/bmp", "bmp"},
        {"image/svg+xml", "svg"},
        {"image/x-icon", "ico"},
        {"image/vnd.microsoft.icon", "ico"},
        {"image/x-foo", "bin"},
        {"", "bin"},
    };
    for (auto [type, ext] : extensions) EXPECT_EQ(zx::img_cache_extension(type), ext) << type;
    // The part after the last dot decides, so h.png.tmp does not pass for a PNG. The way back is
    // not exact: image/jpg is stored as jpg and comes out as image/jpeg.
    const std::pair<const char*, const char*> types[] = {
        {"h.jpg", "image/jpeg"},
        {"h.JPEG", "image/jpeg"},
        {"h.png", "image/png"},
        {"h.svg", "image/svg+xml"},
        {"h.ico", "image/x-icon"},
        {"h.bin", "application/octet-stream"},
        {"h", "application/octet-stream"},
        {"h.", "application/octet-stream"},
        {"h.png.tmp", "application/octet-stream"},
    };
    for (auto [name, type] : types) EXPECT_EQ(zx::img_cache_content_type(name), type) << name;
}

TEST(ImgCacheCommands, StatsAndClear) {
    zx::test::AppFixture fx{zx::register_img_cache_commands};
    auto cleared = fx.invoke("img_cache_clear");
    ASSERT_TRUE(cleared.ok) << cleared.error;
    // Comparing the dumped text fixes the order of the keys as well. The quota is 200 * 1024 *
    // 1024 bytes.
    EXPECT_EQ(cleared.value.dump(), R"({"count":0,"total_bytes":0,"quota_bytes":209715200})");
    const fs::path dir = fx.app.paths.data_dir / "image-cache";
    EXPECT_TRUE(fs::is_directory(dir));

    zx::test::write_file(dir / "x.png", "1234");
    zx::test::write_file(dir / "y.gif", "12");
    auto stats = fx.invoke("img_cache_stats");
    ASSERT_TRUE(stats.ok) << stats.error;
    EXPECT_EQ(stats.value.dump(), R"({"count":2,"total_bytes":6,"quota_bytes":209715200})");
    // The answer describes the folder after clearing, not the number of files removed: 0 here, not
    // 2.
    EXPECT_EQ(fx.invoke("img_cache_clear").value["count"], 0);
    EXPECT_EQ(fx.invoke("img_cache_stats").value["count"], 0);
}

}  // namespace
