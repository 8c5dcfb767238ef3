/*
 * Produces test releases by running the minisign program for keys and signatures, libzip for
 * packages and a JSON builder for the manifest. A key pair comes first, because signing reads its
 * secret file from disk, and the package must be written before it is signed. Key, signing and zip
 * failures throw, while running a program reports failure through its return value.
 */
#include "updater/release_kit.h"

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <stdexcept>

#include "support/temp_dir.h"
#include "util/json.h"

// The child gets this environment, including variables a test has set with setenv.
extern char** environ;

namespace zx::test {

int run_program(const std::vector<std::string>& argv, const std::filesystem::path& output) {
    // These pointers borrow the strings in argv; posix_spawnp needs the null pointer at the end.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = output.empty() ? "/dev/null" : output.string();
    // With empty standard input, a program that asks a question reads end of file instead of
    // blocking the test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // This must follow the open of descriptor 1: file actions run in order, and an earlier dup2
    // would send errors to the parent's output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    // Death by a signal also gives -1, so callers cannot tell it from a failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string release_manifest(const std::string& version, const std::string& url, const std::string& signature,
                             const std::string& target) {
    json manifest = {{"version", version},
                     {"notes", "Corrections"},
                     {"pub_date", "2026-12-01T10:00:00Z"},
                     {"platforms", {{target, {{"url", url}, {"signature", signature}}}}}};
    return manifest.dump();
}

std::string base64(const std::string& bytes) {
    // The length macro counts the NUL: 3 bytes need 4 characters + 1 = 5, cut to 4 below. Empty
    // input needs 1 and ends as an empty string.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

ReleaseKey make_release_key(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    ReleaseKey key{dir / "release.pub", dir / "release.key", "", ""};
    // -W makes a key without a password, so signing never prompts; -f replaces an existing pair.
    if (run_program({"minisign", "-G", "-f", "-W", "-p", key.public_file.string(), "-s", key.secret_file.string()}) !=
        0)
        throw std::runtime_error("minisign -G failed");
    key.public_text = read_file(key.public_file);
    // The whole file is encoded, comment line included, not just the key line.
    key.public_base64 = base64(key.public_text);
    return key;
}

std::string sign_release(const ReleaseKey& key, const std::filesystem::path& file, bool legacy,
                         const std::string& trusted_comment) {
    auto sig = file.string() + ".minisig";
    std::vector<std::string> argv = {"minisign", "-S", "-s", key.secret_file.string(), "-m", file.string(),
                                     "-x",       sig,  "-t", trusted_comment};
    // Inserted after "-S", giving "minisign -S -l -s ...".
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    if (run_program(argv) != 0) throw std::runtime_error("minisign -S failed");
    return read_file(sig);
}

void make_package(const std::filesystem::path& out, const std::vector<PackageEntry>& entries) {
    int err = 0;
    zip_t* z = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open");
    for (const auto& e : entries) {
        zip_int64_t idx;
        if (!e.name.empty() && e.name.back() == '/') {
            idx = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip reads the buffer when the archive is closed; the entries outlive that.
            zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
            idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        if (idx < 0) throw std::runtime_error("zip add");
        // Large test programs are stored, not deflated: the tests need the format, not the size.
        if (e.content.size() > (1u << 20)) zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
        unsigned type = (!e.name.empty() && e.name.back() == '/') ? 0040000u : 0100000u;
        // A mode that already carries file type bits keeps them, so 0120777 stays a symbolic link.
        if (e.mode & 0170000u) type = 0;
        // Unix modes sit in the upper 16 bits: a regular file with 0644 is 0100644, or 0x81A4,
        // stored as 0x81A40000.
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>((type | e.mode) << 16));
    }
    // libzip writes the archive only here, so the package cannot be read or signed earlier.
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
}

}  // namespace zx::test
