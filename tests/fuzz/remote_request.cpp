// What a phone sends to the LAN server: query strings and JSON bodies, read into the record a
// route declares. The first byte picks the reader. Promises: no crash; a query record holds
// only declared keys, each of its declared type; a body read is an object of declared keys only,
// none null, each of its declared type, every required one present; a refused body answers
// 400 or 422.

#include <array>

#include "fuzz_support.h"
#include "remote/http.h"

namespace {

using zx::fuzz::expect;

constexpr std::array kQuery{
    zx::QueryField{"q", zx::QueryType::Text},
    zx::QueryField{"category_id", zx::QueryType::Text},
    zx::QueryField{"stream_id", zx::QueryType::U64, true},
    zx::QueryField{"start", zx::QueryType::I64},
    zx::QueryField{"days", zx::QueryType::U8},
};

constexpr std::array kBody{
    zx::BodyField{"name", zx::BodyType::Text, true},
    zx::BodyField{"stream_id", zx::BodyType::Integer},
    zx::BodyField{"position", zx::BodyType::Number},
    zx::BodyField{"watched", zx::BodyType::Boolean},
};

bool body_type_holds(const zx::json& v, zx::BodyType type) {
    switch (type) {
    case zx::BodyType::Number:
        return v.is_number();
    case zx::BodyType::Integer:
        return v.is_number_integer();
    case zx::BodyType::Text:
        return v.is_string();
    case zx::BodyType::Boolean:
        return v.is_boolean();
    }
    return false;
}

void read_query(std::string_view target) {
    auto record = zx::remote_read_query(target, kQuery);
    if (!record.ok()) return;
    expect(record->has("stream_id"), "a required key is present");
    expect(record->unsigned_value("stream_id").has_value(), "stream_id reads as an unsigned integer");
    if (record->has("start")) expect(record->signed_value("start").has_value(), "start reads as a signed integer");
    if (record->has("days")) {
        const auto days = record->unsigned_value("days");
        expect(days && *days <= 255, "days fits in a byte");
    }
    if (record->has("q")) expect(record->text("q").has_value(), "q reads as text");
    expect(!record->has("other"), "an undeclared key is not kept");
}

void read_body(std::string_view body) {
    auto read = zx::remote_read_json_body(body, kBody);
    if (const auto* refused = std::get_if<zx::RemoteResponse>(&read)) {
        const auto status = refused->result();
        expect(status == zx::http::status::bad_request || status == zx::http::status::unprocessable_entity,
               "a refused body answers 400 or 422");
        return;
    }
    const auto& record = std::get<zx::json>(read);
    expect(record.is_object(), "a body record is an object");
    expect(record.contains("name"), "a required key is present");
    for (const auto& [key, value] : record.items()) {
        bool declared = false;
        for (const auto& field : kBody) {
            if (field.key != key) continue;
            declared = true;
            expect(body_type_holds(value, field.type), "a kept key has its declared type");
        }
        expect(declared, "only declared keys are kept");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0)
        read_query(text);
    else
        read_body(text);
    return 0;
}
