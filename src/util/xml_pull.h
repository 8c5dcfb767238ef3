#pragma once
// A small XML pull tokenizer, shared by the SVG sanitiser, the XMLTV guide reader and the DLNA
// device descriptions. Our own rather than libxml2 or expat because the callers need leniency
// rules those libraries do not offer (entity text they cannot decode is dropped, reading stops
// at the first tag mismatch that the caller decides on) and because it must never read a DTD
// nor expand entities.
//
// It works on a buffer that grows as data arrives: `feed` appends, `next` gives the next event
// or NeedMore when the buffer ends inside a token and `finish` has not been called. Names and
// texts are views valid until the next call to `next` or `feed`.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zx::xml {

enum class Event {
    StartTag,  // name(), attributes(), self_closing(); a self-closing tag is followed by EndTag
    EndTag,    // name()
    Text,      // text(): character data with the five predefined entities and numeric
               // references decoded
    CData,     // text(): the section's content, verbatim
    NeedMore,  // the buffer ends inside a token; feed more (or finish)
    End,       // finish() was called and everything was read
    Error,     // malformed input; error() says what; reading cannot go on
};

struct Attribute {
    std::string_view name;
    std::string value;  // entities decoded
};

class PullReader {
public:
    PullReader();
    void feed(std::string_view data);
    void finish();
    Event next();

    std::string_view name() const;
    const std::vector<Attribute>& attributes() const;
    // The value of attribute `name`, or nullptr.
    const std::string* attribute(std::string_view name) const;
    bool self_closing() const;
    std::string_view text() const;
    // True when the last Text event (or attribute value) held an entity or character reference
    // that could not be decoded; the reference was dropped from the text.
    bool had_bad_reference() const;
    const std::string& error() const;
    // Bytes consumed since the start of the document.
    size_t offset() const;

private:
    struct State;
    // Implementation fields live in the .cpp file's State; kept by value for speed.
    std::string m_buffer;
    size_t m_pos = 0;
    size_t m_consumed_before = 0;
    bool m_finished = false;
    bool m_pending_end = false;
    bool m_self_closing = false;
    bool m_bad_reference = false;
    std::string m_name;
    std::string m_text;
    std::vector<Attribute> m_attributes;
    std::vector<std::string> m_attribute_names;
    std::string m_error;
};

}  // namespace zx::xml
