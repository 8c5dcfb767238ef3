#pragma once
// A data folder of its own and a manual clock: what the document's operations take.

#include <filesystem>

#include "categories/categories.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace zx::test {

struct CategoriesFixture {
    TempDir dir;
    ManualClock clock;
    CategoriesFolder folder{dir / "data", clock};
    std::filesystem::path file() const { return folder.data_dir / "categories.json"; }
    void write(const std::string& text) {
        std::filesystem::create_directories(folder.data_dir);
        write_file(file(), text);
    }
};

}  // namespace zx::test
