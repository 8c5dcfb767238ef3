#pragma once
// Damage done by hand to a closed guide database, page by page, as a failing disk leaves it.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "storage/sqlite.h"
#include "support/temp_dir.h"

namespace zx::test {

// The page size of a closed SQLite file, from its header.
inline uint32_t db_page_size(const std::filesystem::path& file) {
    const std::string header = read_file(file).substr(0, 100);
    const uint32_t size = uint32_t(uint8_t(header[16])) << 8 | uint8_t(header[17]);
    return size == 1 ? 65536 : size;
}

// The page where the b-tree of table or index `name` starts.
inline uint32_t db_root_page(const std::filesystem::path& file, const std::string& name) {
    auto db = sqlite::Database::open(file);
    if (!db) return 0;
    auto stmt = db->prepare("SELECT rootpage FROM sqlite_master WHERE name = '" + name + "'");
    if (!stmt) return 0;
    auto row = stmt->step();
    return row.ok() && *row ? static_cast<uint32_t>(stmt->column_int64(0)) : 0;
}

// The page that the middle cell of interior b-tree page `page` points to: a page away from both
// ends of the b-tree.
inline uint32_t db_middle_child(const std::filesystem::path& file, uint32_t page) {
    const std::string bytes = read_file(file);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + size_t(page - 1) * db_page_size(file);
    // An interior page (type 2 for an index, 5 for a table) has a 12-byte header, the number of
    // its cells at byte 3, then the cells' places; each cell starts with the page it points to.
    if (p[0] != 2 && p[0] != 5) return 0;
    const size_t slot = 12 + 2 * ((p[3] << 8 | p[4]) / 2);
    const size_t cell = p[slot] << 8 | p[slot + 1];
    return uint32_t(p[cell]) << 24 | p[cell + 1] << 16 | p[cell + 2] << 8 | p[cell + 3];
}

inline void db_overwrite_page(const std::filesystem::path& file, uint32_t page) {
    const uint32_t page_size = db_page_size(file);
    std::string garbage(page_size, '\0');
    uint32_t x = page;
    for (auto& c : garbage) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(page - 1) * page_size);
    out.write(garbage.data(), std::streamsize(garbage.size()));
}

}  // namespace zx::test
