// The reading of the engine's log after a start that failed, whose excerpt the user sees.
// Promises: no crash; the excerpt is UTF-8 and within its size; the provider's credentials in a
// stream address or a login query never reach it.
//
// The input is a log text in which the byte 0x01 stands for a stream address and 0x02 for a
// login query, both carrying the user name "zxuser" and the password "zxpass9"; every "z" of the
// input itself is dropped, so that those words come only from there.

#include <string>

#include "fuzz_support.h"
#include "player/log_parser.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zx::fuzz::expect;
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == 'z') continue;
        if (c == '\x01')
            text += " http://provider.test:8080/live/zxuser/zxpass9/101.ts ";
        else if (c == '\x02')
            text += " http://provider.test/player_api.php?username=zxuser&password=zxpass9 ";
        else
            text += c;
    }
    zx::LogWindow window{text, static_cast<double>(size % 16)};
    const zx::LogClassification found = zx::classify_engine_log(window);
    expect(!zx::utf8_first_invalid(found.excerpt), "the excerpt is UTF-8");
    // 1500 bytes of lines, and the marks of lines left out before and after.
    expect(found.excerpt.size() <= 1500 + 8, "the excerpt is within its size");
    expect(found.excerpt.find("zxuser") == std::string::npos, "no user name in the excerpt");
    expect(found.excerpt.find("zxpass9") == std::string::npos, "no password in the excerpt");
    (void)zx::engine_log_shows_normal_end(text);
    return 0;
}
