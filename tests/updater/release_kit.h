#pragma once
// What the updater tests need to publish a release the way a maintainer does: a minisign key
// pair made at test time with the `minisign` program, signatures of files, and zip packages.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "updater/updater.h"

namespace zx::test {

struct ReleaseKey {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    std::string public_text;    // the public-key file
    std::string public_base64;  // as the build configuration holds it
};

// A fresh key pair (no password) in `dir`.
ReleaseKey make_release_key(const std::filesystem::path& dir);

// Signs `file` with `key`: the text of the signature file. `legacy` makes an "Ed" signature of
// the file itself instead of the "ED" signature of its digest.
std::string sign_release(const ReleaseKey& key, const std::filesystem::path& file, bool legacy = false,
                         const std::string& trusted_comment = "timestamp:1765000000\tfile:update.zip");

std::string base64(const std::string& bytes);

// The text of an update manifest that publishes `version`: its package at `url` for `target`,
// signed by `signature` (the base64 of the signature file, as the manifest holds it).
std::string release_manifest(const std::string& version, const std::string& url, const std::string& signature,
                             const std::string& target = updater_default_target());

struct PackageEntry {
    std::string name;
    std::string content;
    unsigned mode = 0644;  // stored as Unix attributes; a directory entry when name ends in "/"
};

// Writes a zip package holding `entries`.
void make_package(const std::filesystem::path& out, const std::vector<PackageEntry>& entries);

// Runs a program (argv[0] looked up on PATH) with its output to `output` (or discarded) and
// gives its exit status, or -1 when it could not start.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& output = {});

}  // namespace zx::test
