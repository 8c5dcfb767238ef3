#pragma once
// A JSON text writer for the synchronised records: the same calls write the compact form (one
// line, no white space: request bodies and answers) or the pretty form of the state files (two
// spaces of indentation per level, one member or element per line, ": " after keys, an empty
// object or array as {} or [], no final newline). Strings get the escapes of `json::dump()`.
// Text is appended as it goes, so a store of thousands of records never becomes a JSON value.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zx {

class JsonWriter {
public:
    enum class Style { compact, pretty };
    explicit JsonWriter(Style style) : m_style(style) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The next value belongs to this member of the open object.
    void key(std::string_view name);
    void string(std::string_view text);
    void integer(int64_t value);
    void boolean(bool value);
    void null();

    // The text written so far; the writer is left empty.
    std::string take();

private:
    void before_value();
    void newline_and_indent(size_t depth);

    Style m_style;
    std::string m_out;
    // Per open object or array, how many members or elements it has so far.
    std::vector<size_t> m_counts;
    // A key has just been written: the next value follows it on the same line.
    bool m_after_key = false;
};

}  // namespace zx
