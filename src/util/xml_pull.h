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
//
// Comments, processing instructions, the XML declaration and a document type declaration
// (with its internal subset) are skipped; none of them ever produces an event. A UTF-8 byte
// order mark at the very start is skipped too.
//
// Attribute faults (a missing `=` or value, an unquoted value, a name given twice) do not stop
// the reading: only the faulty attribute is left out, the start tag is still delivered with the
// others, and attribute_error() describes the first fault, so that a caller may ignore it on an
// element it drops anyway.
//
// Character data (text, CDATA sections, attribute values) is checked for what XML does not
// allow, written as it is or as a reference alike: NUL and the other C0 controls except tab, line
// feed and carriage return, U+FFFE, U+FFFF, bytes that are not UTF-8, and references that cannot
// be decoded. Such a character is left out of the value and the value carries a fault that says
// what and where; a strict caller refuses it, a lenient one drops the value. With
// set_repair_utf8 on, bytes that are not UTF-8 are instead read as U+FFFD each, and are no fault.
// Error and fault texts never carry input bytes that are not UTF-8.
//
// Whatever arrives, the reader holds at most one token: a start tag, declaration, comment or run
// of text longer than `kMaxTokenBytes` is an Error, and scanning an unfinished token goes on
// where the previous feed stopped, so that a document's cost grows with its length alone.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zx::xml {

// The longest token the reader holds: markup (a tag with its attributes, a declaration, a
// comment, a CDATA section) or a run of text.
inline constexpr size_t kMaxTokenBytes = size_t{16} << 20;

enum class Event {
    StartTag,  // name(), attributes(), self_closing(); a self-closing tag is followed by EndTag
    EndTag,    // name()
    Text,      // text(): character data with the five predefined entities and numeric
               // references decoded
    CData,     // text(): the section's content, verbatim but for the character check
    NeedMore,  // the buffer ends inside a token; feed more (or finish)
    End,       // finish() was called and everything was read
    Error,     // malformed input; error() says what; reading cannot go on
};

struct Attribute {
    std::string_view name;
    std::string value;  // entities decoded
    std::string fault;  // empty, or what was left out of the value (see above)
};

class PullReader {
public:
    PullReader();
    void feed(std::string_view data);
    void finish();
    Event next();

    // When on, an end tag that does not name the innermost open element (or comes with none
    // open) is an Error. Elements still open at the end of input are not reported. Off by
    // default: the callers that stop at a mismatch choose so themselves.
    void set_check_nesting(bool on) { m_check_nesting = on; }
    // When on, each byte of character data that is not UTF-8 is read as U+FFFD (the guide's
    // reading of documents sent in another encoding). Off by default: such a byte is a fault.
    void set_repair_utf8(bool on) { m_repair_utf8 = on; }
    // With nesting checked, an element opened inside `depth` open ones is an Error. No limit by
    // default.
    void set_max_depth(size_t depth) { m_max_depth = depth; }
    // When on, text between tags is read past as it arrives, neither held nor given as an
    // event; CDATA sections still are. For a caller that has no use for the text at this point
    // of the document: it may switch between events.
    void set_drop_text(bool on) { m_drop_text = on; }
    // True when the Error came from a limit (`kMaxTokenBytes`, the nesting depth) rather than
    // from malformed input.
    bool over_limit() const { return m_over_limit; }

    std::string_view name() const;
    // The attributes of the last StartTag, in document order.
    std::span<const Attribute> attributes() const;
    // The value of attribute `name`, or nullptr.
    const std::string* attribute(std::string_view name) const;
    // Empty, or the description of the first malformed or repeated attribute of the last
    // StartTag; that attribute is left out, the others are given.
    const std::string& attribute_error() const { return m_attribute_error; }
    bool self_closing() const;
    std::string_view text() const;
    // Empty, or the fault of the last Text or CData event: a reference that could not be
    // decoded or a character XML does not allow was left out of the text (a lone ampersand is
    // kept as it is, and is a fault too).
    const std::string& text_fault() const { return m_text_fault; }
    const std::string& error() const;
    // Bytes consumed since the start of the document.
    size_t offset() const;

private:
    enum class Scan { Done, More, Failed };
    Scan read_markup(Event& event);
    Scan read_start_tag(size_t end, Event& event);
    Scan read_end_tag(Event& event);
    Scan skip_until(std::string_view terminator, size_t from, size_t& end);
    Scan skip_doctype();
    void parse_attributes(size_t from, size_t end);
    Event fail(std::string message);
    // The token at m_pos is unfinished: NeedMore, or an Error once it holds more than the
    // reader may keep.
    Event need_more(std::string_view what);
    // The token at m_pos is complete: the next one is scanned from its start.
    void token_done();
    // Reads the character data `raw`, which starts at buffer index `at`: `result` is `raw`
    // itself when nothing needs decoding, else the decoded text in `storage`. Returns the fault.
    std::string read_chars(std::string_view raw, size_t at, bool references, std::string& storage,
                           std::string_view& result) const;
    void compact();

    std::string m_buffer;
    size_t m_pos = 0;     // start of the next token in m_buffer
    size_t m_resume = 0;  // where scanning the unfinished token at m_pos may resume
    // Where the scan of the unfinished token stood at m_resume: inside a value quoted with this
    // character (0: none), inside a comment of a document type declaration, and how many of the
    // declaration's brackets were open.
    char m_scan_quote = 0;
    bool m_scan_comment = false;
    size_t m_scan_brackets = 0;
    size_t m_consumed_before = 0;  // bytes dropped from the front of m_buffer so far
    bool m_started = false;        // the byte order mark check happened
    bool m_finished = false;
    bool m_failed = false;
    bool m_pending_end = false;
    bool m_self_closing = false;
    bool m_check_nesting = false;
    bool m_repair_utf8 = false;
    bool m_drop_text = false;
    bool m_over_limit = false;
    size_t m_max_depth = static_cast<size_t>(-1);
    std::string m_text_fault;
    std::string_view m_name;
    std::string m_name_copy;  // the name of a self-closing tag, kept for its EndTag
    std::string_view m_text;
    std::string m_text_storage;  // decoded text when it held references
    // Attribute records are reused from tag to tag so that values keep their capacity.
    std::vector<Attribute> m_attribute_pool;
    size_t m_attribute_count = 0;
    std::string m_attribute_error;
    // Names of the open elements, one after another, with their start offsets.
    std::string m_open_names;
    std::vector<size_t> m_open_starts;
    std::string m_error;
};

// Appends `raw` to `out` with the five predefined entities and numeric character references
// decoded. Returns false when a reference could not be decoded (it is dropped).
bool decode_references(std::string_view raw, std::string& out);

// A name or text from the input as an error message may show it: each byte that is not UTF-8
// and each control character other than tab, line feed and carriage return reads U+FFFD.
std::string printable(std::string_view text);

}  // namespace zx::xml
