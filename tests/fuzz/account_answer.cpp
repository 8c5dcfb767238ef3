// The account server's answers: the envelope of every answer and the session that sign-in
// answers carry as `data`. Promises: no crash; an envelope read keeps `data` and `error` apart
// from null; a session read is written as a record that reads back the same.

#include "auth/client/api_response.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zx::fuzz::expect;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto answer = zx::api_response_from_text(text);
    if (!answer.ok()) return 0;
    expect(!answer->data || !answer->data->is_null(), "a null data is no data");
    if (!answer->data) return 0;
    auto session = zx::issued_session_from_json(*answer->data);
    if (!session.ok()) return 0;
    const zx::json written = zx::issued_session_to_json(*session);
    auto again = zx::issued_session_from_json(written);
    expect(again.ok(), "a session read is written as one that reads");
    expect(zx::issued_session_to_json(*again) == written, "a session reads back the same");
    return 0;
}
