/*
 * Signs files with the minisign program at run time, then damages the key, the signature or the
 * content and checks what the verifier says. Each table case parses the key, parses the signature
 * and verifies the file, and the first step that fails supplies the error text to compare. A
 * second test checks the key id against the one minisign wrote into the public-key file. The
 * program must be on PATH, and since the keys are new on each run, no signature text can be fixed
 * in the tests.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_dir.h"
#include "updater/release_kit.h"

using namespace zx;
using namespace zx::test;

namespace {

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& text, size_t index, const std::function<std::string(std::string)>& change) {
    // An index past the last line returns the text unchanged, so a case relying on that would test
    // an undamaged signature.
    std::string out;
    size_t start = 0, line = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        std::string current = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        // The line reaches the change function without its newline, which is added back below, so
        // an edit cannot join two lines.
        out += line == index ? change(current) : current;
        if (nl == std::string::npos) break;
        out += '\n';
        start = nl + 1;
        ++line;
    }
    return out;
}

}  // namespace

// Signatures made by the real minisign program against the verifier, with the faults that must
// be refused: a signature by another key, one changed byte of the file, a changed trusted
// comment, and keys or signatures that do not parse.
TEST(Minisign, VerificationTable) {
    TempDir dir;
    auto key = make_release_key(dir / "a");
    auto other = make_release_key(dir / "b");
    // The file has 100,000 + 15 bytes, so offset 5000 below lies in the run of 'z'. The flip turns
    // 'z' (0x7a) into '{' (0x7b) and keeps the length, leaving the content as the only difference.
    const std::string content = std::string(100000, 'z') + "release payload";
    write_file(dir / "update.zip", content);
    write_file(dir / "flipped.zip", [&] {
        auto c = content;
        c[5000] ^= 0x01;
        return c;
    }());
    // The three calls write the same update.zip.minisig, so each result is kept as text before the
    // next call replaces the file.
    std::string ed = sign_release(key, dir / "update.zip");
    std::string legacy = sign_release(key, dir / "update.zip", true);
    std::string foreign = sign_release(other, dir / "update.zip");
    // If the legacy switch had no effect, the Ed cases would merely repeat the ED ones.
    ASSERT_NE(ed, legacy);

    struct Case {
        std::string name;
        std::string pubkey;
        std::string signature;
        std::string file;
        std::string expected_error;  // "" = verifies
    };
    const Case cases[] = {
        {"good ED, key as base64 of the file", key.public_base64, base64(ed), "update.zip", ""},
        {"good ED, key and signature as files", key.public_text, ed, "update.zip", ""},
        {"good legacy Ed", key.public_base64, base64(legacy), "update.zip", ""},
        {"signed by another key", key.public_base64, base64(foreign), "update.zip",
         "Signature de la mise à jour refusée : signée par la clé"},
        {"one flipped byte, ED", key.public_base64, ed, "flipped.zip", "le fichier ne correspond pas"},
        {"one flipped byte, Ed", key.public_base64, legacy, "flipped.zip", "le fichier ne correspond pas"},
        {"altered trusted comment", key.public_base64, with_line(ed, 2, [](std::string l) { return l + "x"; }),
         "update.zip", "commentaire de confiance altéré"},
        {"trusted comment of the legacy signature swapped", key.public_base64,
         with_line(legacy, 2, [](std::string) { return "trusted comment: timestamp:1\tfile:other.zip"; }), "update.zip",
         "commentaire de confiance altéré"},
        {"malformed public key: truncated key line", key.public_text.substr(0, key.public_text.size() - 10), ed,
         "update.zip", "Clé publique de mise à jour invalide"},
        {"malformed public key: not base64", "%%% not a key %%%", ed, "update.zip",
         "Clé publique de mise à jour invalide"},
        {"malformed public key: empty", "", ed, "update.zip", "Clé publique de mise à jour invalide"},
        {"signature without its trusted comment", key.public_base64,
         with_line(ed, 2, [](std::string) { return "comment: x"; }), "update.zip",
         "Signature de la mise à jour invalide"},
        {"signature line of the wrong length", key.public_base64,
         with_line(ed, 1, [](std::string l) { return l.substr(0, 20); }), "update.zip",
         "Signature de la mise à jour invalide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pk = minisign_parse_public_key(c.pubkey);
        Result<void> outcome = make_error("");
        if (!pk) {
            outcome = pk.take_error();
        } else if (auto sig = minisign_parse_signature(c.signature); !sig) {
            outcome = sig.take_error();
        } else {
            outcome = minisign_verify_file(*pk, *sig, dir / c.file);
            // Verifying from memory must reach the same verdict.
            auto in_memory = minisign_verify(*pk, *sig, read_file(dir / c.file));
            // Only success or failure is compared here, not the wording of the two errors.
            EXPECT_EQ(in_memory.ok(), outcome.ok());
        }
        if (c.expected_error.empty()) {
            EXPECT_TRUE(outcome.ok()) << outcome.error();
        } else {
            // The error text is read only once a failure is certain. A failed ASSERT also leaves
            // the test, so the remaining cases do not run.
            ASSERT_FALSE(outcome.ok());
            EXPECT_NE(outcome.error().find(c.expected_error), std::string::npos) << outcome.error();
        }
    }
}

TEST(Minisign, KeyIdMatchesWhatMinisignPrints) {
    TempDir dir;
    auto key = make_release_key(dir / "k");
    auto pk = minisign_parse_public_key(key.public_base64);
    ASSERT_TRUE(pk.ok()) << pk.error();
    // The public-key file's comment names the id: "untrusted comment: minisign public key <ID>",
    // in hexadecimal without leading zeros.
    auto first_line = key.public_text.substr(0, key.public_text.find('\n'));
    auto printed = first_line.substr(first_line.rfind(' ') + 1);
    // Comparing numbers ignores the zeros minisign drops: "1F" and "000000000000001F" both give
    // 31. The next check therefore tests the padded width separately.
    EXPECT_EQ(std::stoull(printed, nullptr, 16), std::stoull(minisign_key_id_text(pk->key_id), nullptr, 16)) << printed;
    EXPECT_EQ(minisign_key_id_text(pk->key_id).size(), 16u);
}
