#pragma once
// Zip archives made at test time with libzip, with the names and flags a test asks for.

#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zx::test {

struct ZipEntry {
    std::string name;
    std::string content;  // ignored for folder entries (names ending in '/')
    bool encrypted = false;
    // A file added from disk instead of `content` (large files stay out of memory).
    std::filesystem::path from_file = {};
};

inline void make_zip(const std::filesystem::path& out, const std::vector<ZipEntry>& entries) {
    if (entries.empty()) {
        // libzip writes no file for an archive without entries: the end record alone.
        write_file(out, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        return;
    }
    int err = 0;
    zip_t* z = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open");
    for (const auto& e : entries) {
        zip_int64_t idx;
        if (!e.name.empty() && e.name.back() == '/' && e.from_file.empty()) {
            idx = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* src = e.from_file.empty() ? zip_source_buffer(z, e.content.data(), e.content.size(), 0)
                                                    : zip_source_file(z, e.from_file.c_str(), 0, -1);
            idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
            if (idx >= 0 && !e.from_file.empty())
                zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
        }
        if (idx < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(z));
        if (e.encrypted && zip_file_set_encryption(z, static_cast<zip_uint64_t>(idx), ZIP_EM_AES_256, "secret") != 0)
            throw std::runtime_error("zip encryption");
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
}

}  // namespace zx::test
