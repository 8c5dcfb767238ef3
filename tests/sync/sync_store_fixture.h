#pragma once
// A sync store in a fresh data folder with a manual clock.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "sync/sync_store.h"
#include "util/clock.h"

namespace zx::test {

struct SyncStoreFixture {
    TempDir dir;
    // 2023-11-14T22:13:20Z
    ManualClock clock{1'700'000'000'000};
    std::filesystem::path data_dir = dir / "data";
    std::filesystem::path file = data_dir / "sync.json";
    SyncStoreService service{data_dir, clock};

    // The file's identity: a save replaces the file by another one, so an unchanged identity
    // means that nothing was written.
    long long file_inode() const {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) return -1;
        return static_cast<long long>(st.st_ino);
    }

    // Names of the copies kept aside in the data folder.
    std::vector<std::string> kept_aside() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(data_dir, ec))
            if (e.path().filename().string().starts_with(kSyncStoreCorruptPrefix)) out.push_back(e.path().filename());
        return out;
    }
};

}  // namespace zx::test
