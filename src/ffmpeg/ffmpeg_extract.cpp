/*
 * Unpacks a zip into a folder and finds the executable in the result. Extraction walks the entries
 * by index, and each name must pass a check on its text before it becomes a path; folders are
 * created directly and files are copied through a fixed buffer. The first failure ends the run and
 * leaves what was written so far. The search is a separate step: it tries the usual "bin" layouts
 * first, then a bounded walk.
 */
#include "ffmpeg/ffmpeg_extract.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg_manifest.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

// The archive is only read, so it is discarded rather than closed with changes written back; this
// also releases the descriptor that zip_fdopen took over.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string errno_text(int err) { return std::strerror(err); }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Writes all of `data` to `fd`; the system error on failure.
bool write_all(int fd, const char* data, size_t size, int& err) {
    // A write may take fewer bytes than asked: of 1000 bytes, a first write of 600 leaves 400 for
    // the next round.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

Result<void> copy_entry(zip_file_t* in, const fs::path& out_path) {
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link, and O_TRUNC lets
    // a later entry of the same name replace the earlier one.
    int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return make_error("create " + out_path.string() + " : " + errno_text(errno));
    std::vector<char> buf(256 * 1024);
    std::string failure;
    for (;;) {
        zip_int64_t n = zip_fread(in, buf.data(), buf.size());
        if (n < 0) {
            failure = zip_file_strerror(in);
            break;
        }
        if (n == 0) break;
        int err = 0;
        if (!write_all(fd, buf.data(), static_cast<size_t>(n), err)) {
            failure = errno_text(err);
            break;
        }
    }
    // Closing can report a delayed write error, so it counts as a failure, but it never hides an
    // earlier one.
    if (::close(fd) != 0 && failure.empty()) failure = errno_text(errno);
    if (!failure.empty()) return make_error("copy " + out_path.string() + " : " + failure);
    return {};
}

}  // namespace

bool ffmpeg_entry_name_safe(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return false;
    if (name.empty()) return true;
    if (is_separator(name.front())) return false;
    // A drive prefix as Windows reads it: a letter and a colon.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    // Counts the folders entered so far: "a/../b" goes 1, 0, 1 and passes, while "a/../../x" goes
    // 1, 0, -1 and is refused at once.
    long depth = 0;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

Result<void> ffmpeg_extract_zip(const fs::path& archive, const fs::path& dest, const std::atomic<bool>& cancel) {
    int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return make_error("Open zip : " + errno_text(errno));
    int zerr = 0;
    // On success the zip handle owns fd; on failure it stays with the caller, hence the explicit
    // close below.
    std::unique_ptr<zip_t, ZipCloser> zip(zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &zerr));
    if (!zip) {
        ::close(fd);
        zip_error_t e;
        zip_error_init_with_code(&e, zerr);
        std::string why = zip_error_strerror(&e);
        zip_error_fini(&e);
        return make_error("Lecture zip : " + why);
    }
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (cancel.load()) return make_error("Téléchargement annulé");
        const auto index = static_cast<zip_uint64_t>(i);
        // Declared inside the loop, so an entry is closed before the next one opens and before the
        // archive is discarded.
        std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(zip.get(), index, 0));
        const char* raw_name = in ? zip_get_name(zip.get(), index, ZIP_FL_ENC_GUESS) : nullptr;
        if (!in || !raw_name) return make_error("Entrée zip " + std::to_string(i) + " : " + zip_strerror(zip.get()));
        const std::string name(raw_name);
        if (!ffmpeg_entry_name_safe(name)) return make_error("Entrée zip suspecte : " + name);

        std::string relative = name;
        // On POSIX a backslash is an ordinary file-name character, so without this "x\bin\y" would
        // become one file instead of nested folders.
        for (char& c : relative)
            if (c == '\\') c = '/';
        const fs::path out_path = dest / fs::path(relative);
        std::error_code ec;
        if (!relative.empty() && relative.back() == '/') {
            fs::create_directories(out_path, ec);
            if (ec) return make_error("mkdir : " + ec.message());
            continue;
        }
        if (out_path.has_parent_path()) {
            // An archive need not list its folders, or list them before their files, so the
            // parents are made here.
            fs::create_directories(out_path.parent_path(), ec);
            if (ec) return make_error("mkdir : " + ec.message());
        }
        ZX_TRY_VOID(copy_entry(in.get(), out_path));
    }
    return {};
}

std::optional<fs::path> ffmpeg_find_exe(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (!ec) {
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code kind;
            if (!it->is_directory(kind) || kind) continue;
            fs::path candidate = it->path() / "bin" / kFfmpegExecutableName;
            std::error_code found;
            if (fs::exists(candidate, found)) return candidate;
        }
    }
    fs::path direct = folder / "bin" / kFfmpegExecutableName;
    std::error_code found;
    if (fs::exists(direct, found)) return direct;
    return ffmpeg_find_exe_recursive(folder, 3);
}

std::optional<fs::path> ffmpeg_find_exe_recursive(const fs::path& folder, int depth) {
    // Each level passes depth - 1: a start of 3 covers the folder, its sub-folders and theirs.
    // Reaching 0 stops the walk, which also bounds it when links form a loop.
    if (depth <= 0) return std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || ec) return std::nullopt;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code kind;
        const fs::file_status st = it->status(kind);
        if (kind || !fs::exists(st)) continue;
        if (!fs::is_directory(st)) {
            if (it->path().filename() == kFfmpegExecutableName) return it->path();
        } else if (auto found = ffmpeg_find_exe_recursive(it->path(), depth - 1)) {
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace zx
