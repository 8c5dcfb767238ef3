#include "util/xml_pull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace {

using zx::xml::Event;
using zx::xml::PullReader;

// One line per event: "<name a=v/>" for a start tag (slash when self-closing, "!attr-error"
// when an attribute was faulty), "</name>", "T:text" ("T!:" when the text has a fault),
// "C:text", or "ERR" at an error. Attribute values marked "!" have a fault.
std::string describe(PullReader& r, Event e) {
    switch (e) {
    case Event::StartTag: {
        std::string s = "<" + std::string(r.name());
        for (const auto& a : r.attributes()) {
            s += " " + std::string(a.name) + "=" + a.value + (a.fault.empty() ? "" : "!");
        }
        if (!r.attribute_error().empty()) s += " !attr-error";
        return s + (r.self_closing() ? "/>" : ">");
    }
    case Event::EndTag:
        return "</" + std::string(r.name()) + ">";
    case Event::Text:
        return (r.text_fault().empty() ? "T:" : "T!:") + std::string(r.text());
    case Event::CData:
        return "C:" + std::string(r.text());
    case Event::Error:
        return "ERR";
    default:
        return "?";
    }
}

// Reads a whole document fed in the given pieces; the events are joined with '|'.
std::string read_all(const std::vector<std::string_view>& pieces, bool nesting = false) {
    PullReader r;
    r.set_check_nesting(nesting);
    std::string out;
    size_t next_piece = 0;
    for (;;) {
        Event e = r.next();
        if (e == Event::NeedMore) {
            if (next_piece < pieces.size()) {
                r.feed(pieces[next_piece++]);
            } else {
                r.finish();
            }
            continue;
        }
        if (e == Event::End) return out;
        if (!out.empty()) out += "|";
        out += describe(r, e);
        if (e == Event::Error) return out;
    }
}

std::string read_whole(std::string_view doc, bool nesting = false) { return read_all({doc}, nesting); }

struct Case {
    std::string doc;
    std::string events;
};

const Case kDocuments[] = {
    {R"(<a x="1" y='two'>hi</a>)", "<a x=1 y=two>|T:hi|</a>"},
    {R"(<a q='say "hi"' p="it's" gt="x>y"/>)", "<a q=say \"hi\" p=it's gt=x>y/>|</a>"},
    {"<a t=\"&lt;&amp;&quot;&apos;&gt;\">&lt;b&gt; &amp; &#233;&#xE9;&#x1F4FA;</a>",
     "<a t=<&\"'>>|T:<b> & \xc3\xa9\xc3\xa9\xf0\x9f\x93\xba|</a>"},
    {"<a><![CDATA[<b>&amp; ]] ]>]]></a>", "<a>|C:<b>&amp; ]] ]>|</a>"},
    // Declarations, instructions, comments and a document type with an internal subset leave
    // no trace; the entity it declares is never expanded.
    {"<?xml version=\"1.0\"?>\n<!DOCTYPE tv SYSTEM \"x.dtd\" [<!ENTITY e \"boom\"> <!-- ] > --> "
     "<!ATTLIST a b CDATA '>'>]><!-- <b> --><?pi x?><tv>&e;</tv>",
     "T:\n|<tv>|T!:|</tv>"},
    {"\xEF\xBB\xBF<tv/>", "<tv/>|</tv>"},
    {"<a>Tom & Jerry &bogus; &#0;&#xD800;&#x110000;&#12a;</a>", "<a>|T!:Tom & Jerry  |</a>"},
    {"<a  b = \"1\"\n\tc='2' ></a\n>", "<a b=1 c=2>|</a>"},
    {"<svg:path xlink:href=\"#x\" d=\"&unknown;M0\"/>", "<svg:path xlink:href=#x d=M0!/>|</svg:path>"},
    {"text before<a/>after", "T:text before|<a/>|</a>|T:after"},
    {"<a x></a>", "<a !attr-error>|</a>"},
};

TEST(XmlPull, DocumentsWholeAndSplitAtEveryByte) {
    for (const auto& c : kDocuments) {
        EXPECT_EQ(read_whole(c.doc), c.events) << c.doc;
        // The same document in two feeds, cut at each position, must read the same.
        for (size_t cut = 1; cut < c.doc.size(); ++cut) {
            std::string_view doc = c.doc;
            ASSERT_EQ(read_all({doc.substr(0, cut), doc.substr(cut)}), c.events) << c.doc << " cut at " << cut;
        }
        // And one byte at a time: every unfinished token is taken up where the last feed left it.
        std::vector<std::string_view> bytes;
        for (size_t i = 0; i < c.doc.size(); ++i) bytes.push_back(std::string_view(c.doc).substr(i, 1));
        EXPECT_EQ(read_all(bytes), c.events) << c.doc << " byte by byte";
    }
}

// A faulty attribute is left out alone: the ones around it are still given, and the first
// fault is described.
TEST(XmlPull, AttributeFaultsLeaveOutOnlyTheFaultyAttribute) {
    struct AttributeCase {
        std::string doc;
        std::string kept;  // the attributes given, "name=value" joined by spaces
        std::string error;
    };
    const AttributeCase cases[] = {
        {"<a x y='2'>", "y=2", "attribute 'x' has no value"},
        {"<a p='0' x = y='2'>", "p=0", "value of attribute 'x' is not quoted"},
        {"<a x=1 y='2'>", "y=2", "value of attribute 'x' is not quoted"},
        {"<a x=1/2 y='2' z>", "y=2", "value of attribute 'x' is not quoted"},
        {"<a x=\"1\"y=\"2\">", "x=1 y=2", "attributes must be separated by white space"},
        {"<a x=\"1\" x='2' y='3'>", "x=1 y=3", "attribute 'x' is given twice"},
        {"<a x=\"1\" \"y\" z='3'>", "x=1 z=3", "unexpected '\"' among the attributes"},
        {"<a = x='1'>", "x=1", "unexpected '=' among the attributes"},
        {"<a x='1' y z w=4 x=5>", "x=1", "attribute 'y' has no value"},
        {"<a \xE9='1' \xE9='2'>", "\xE9=1", "attribute '\xEF\xBF\xBD' is given twice"},
    };
    for (const auto& c : cases) {
        PullReader r;
        r.feed(c.doc + "<b/>");
        r.finish();
        ASSERT_EQ(r.next(), Event::StartTag) << c.doc;
        std::string kept;
        for (const auto& a : r.attributes()) kept += (kept.empty() ? "" : " ") + std::string(a.name) + "=" + a.value;
        EXPECT_EQ(kept, c.kept) << c.doc;
        EXPECT_EQ(r.attribute_error(), c.error) << c.doc;
        ASSERT_EQ(r.next(), Event::StartTag) << c.doc;
        EXPECT_EQ(r.name(), "b");
        EXPECT_EQ(r.attribute_error(), "");
    }
}

// Characters XML does not allow are faults alike whether written as they are or as references,
// in text, CDATA and attribute values: they are left out and the fault says which and where.
// Bytes that are not UTF-8 are a fault too, unless the reader repairs them as U+FFFD.
TEST(XmlPull, ForbiddenCharactersAreFaultsInTextAndReferencesAlike) {
    struct CharCase {
        std::string doc;  // the character data of <a>, or an attribute value when it starts with '='
        std::string strict;
        std::string strict_fault;
        std::string repaired;  // read with the UTF-8 repair on
        std::string repaired_fault;
    };
    const std::string nul(1, '\0');
    const CharCase cases[] = {
        {"a" + nul + "b", "ab", "character U+0000 is not allowed (byte 4)", "ab",
         "character U+0000 is not allowed (byte 4)"},
        {"a&#0;b", "ab", "reference '&#0;' cannot be decoded (byte 4)", "ab",
         "reference '&#0;' cannot be decoded (byte 4)"},
        {"a\x01"
         "b\x1F",
         "ab", "character U+0001 is not allowed (byte 4)", "ab", "character U+0001 is not allowed (byte 4)"},
        {"a&#1;b", "ab", "reference '&#1;' cannot be decoded (byte 4)", "ab",
         "reference '&#1;' cannot be decoded (byte 4)"},
        {"\xEF\xBF\xBEx\xEF\xBF\xBF", "x", "character U+FFFE is not allowed (byte 3)", "x",
         "character U+FFFE is not allowed (byte 3)"},
        {"&#xFFFF;x", "x", "reference '&#xFFFF;' cannot be decoded (byte 3)", "x",
         "reference '&#xFFFF;' cannot be decoded (byte 3)"},
        {"caf\xE9!", "caf!", "byte 0xE9 is not UTF-8 (byte 6)", "caf\xEF\xBF\xBD!", ""},
        {"\xED\xA0\x80", "", "byte 0xED is not UTF-8 (byte 3)", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""},
        {"tab\tcr\r\xC3\xA9&#xE9;", "tab\tcr\r\xC3\xA9\xC3\xA9", "", "tab\tcr\r\xC3\xA9\xC3\xA9", ""},
        {"<![CDATA[x\x02y]]>", "xy", "character U+0002 is not allowed (byte 13)", "xy",
         "character U+0002 is not allowed (byte 13)"},
        {"=v\x01&#2;\xE9", "v", "character U+0001 is not allowed (byte 7)", "v\xEF\xBF\xBD",
         "character U+0001 is not allowed (byte 7)"},
    };
    for (const auto& c : cases) {
        for (bool repair : {false, true}) {
            const bool attribute = c.doc.starts_with("=");
            PullReader r;
            r.set_repair_utf8(repair);
            r.feed(attribute ? "<a v=\"" + c.doc.substr(1) + "\"/>" : "<a>" + c.doc + "</a>");
            r.finish();
            ASSERT_EQ(r.next(), Event::StartTag) << c.doc;
            std::string value;
            std::string fault;
            if (attribute) {
                ASSERT_EQ(r.attributes().size(), 1u) << c.doc;
                value = r.attributes()[0].value;
                fault = r.attributes()[0].fault;
            } else {
                const Event e = r.next();
                ASSERT_TRUE(e == Event::Text || e == Event::CData) << c.doc;
                value = r.text();
                fault = r.text_fault();
            }
            EXPECT_EQ(value, repair ? c.repaired : c.strict) << c.doc << " repair " << repair;
            EXPECT_EQ(fault, repair ? c.repaired_fault : c.strict_fault) << c.doc << " repair " << repair;
        }
    }
}

// Error texts show names from the input with each byte that is not UTF-8 as U+FFFD.
TEST(XmlPull, ErrorTextsAreUtf8) {
    PullReader r;
    r.set_check_nesting(true);
    r.feed("<a\xE9><b\x01></c\xFF>");
    r.finish();
    Event e;
    while ((e = r.next()) != Event::Error && e != Event::End) {
    }
    ASSERT_EQ(e, Event::Error);
    EXPECT_EQ(r.error(), "end tag </c\xEF\xBF\xBD> does not close <b\xEF\xBF\xBD> (byte 8)");
}

TEST(XmlPull, RepeatedAttributeFoundAmongMany) {
    std::string doc = "<a";
    for (int i = 0; i < 200; ++i) doc += " k" + std::to_string(i) + "=\"v\"";
    PullReader ok;
    ok.feed(doc + ">");
    ASSERT_EQ(ok.next(), Event::StartTag);
    EXPECT_EQ(ok.attributes().size(), 200u);
    EXPECT_EQ(ok.attribute_error(), "");
    EXPECT_EQ(*ok.attribute("k150"), "v");

    PullReader twice;
    twice.feed(doc + " k150='w'>");
    ASSERT_EQ(twice.next(), Event::StartTag);
    EXPECT_EQ(twice.attribute_error(), "attribute 'k150' is given twice");
}

TEST(XmlPull, Errors) {
    struct ErrorCase {
        std::string doc;
        bool nesting;
        std::string message;
    };
    const ErrorCase cases[] = {
        {"<>", false, "missing element name after '<' (byte 0)"},
        {"<a>< b>", false, "missing element name after '<' (byte 3)"},
        {"<a <b>", false, "'<' inside a tag (byte 3)"},
        {"<!FOO>", false, "unknown markup declaration (byte 0)"},
        {"<a></a b>", false, "malformed end tag (byte 3)"},
        {"<a x=\"1>", false, "unexpected end of input inside markup (byte 0)"},
        {"<a><!-- never closed", false, "unexpected end of input inside markup (byte 3)"},
        {"<a><b></a>", true, "end tag </a> does not close <b> (byte 6)"},
        {"</a>", true, "end tag </a> without a start tag (byte 0)"},
    };
    for (const auto& c : cases) {
        PullReader r;
        r.set_check_nesting(c.nesting);
        r.feed(c.doc);
        r.finish();
        Event e;
        while ((e = r.next()) != Event::Error && e != Event::End) {
        }
        ASSERT_EQ(e, Event::Error) << c.doc;
        EXPECT_EQ(r.error(), c.message) << c.doc;
        EXPECT_EQ(r.next(), Event::Error) << "an error is final";
    }
    // Without the nesting check a mismatch is the caller's business, and elements left open
    // at the end are never an error.
    EXPECT_EQ(read_whole("<a><b></a>"), "<a>|<b>|</a>");
    EXPECT_EQ(read_whole("<a><b/>", true), "<a>|<b/>|</b>");
}

TEST(XmlPull, NeedMoreUntilFinish) {
    PullReader r;
    r.feed("<title lang=\"fr\">Le jou");
    ASSERT_EQ(r.next(), Event::StartTag);
    EXPECT_EQ(*r.attribute("lang"), "fr");
    EXPECT_EQ(r.attribute("missing"), nullptr);
    // The text may go on in the next feed: it is not given in pieces.
    EXPECT_EQ(r.next(), Event::NeedMore);
    r.feed("rnal &amp");
    EXPECT_EQ(r.next(), Event::NeedMore);
    r.feed("; la m");
    EXPECT_EQ(r.next(), Event::NeedMore);
    r.finish();
    ASSERT_EQ(r.next(), Event::Text);
    EXPECT_EQ(r.text(), "Le journal & la m");
    EXPECT_EQ(r.text_fault(), "");
    EXPECT_EQ(r.next(), Event::End);
    EXPECT_EQ(r.offset(), 38u);
}

// A long document fed in small pieces reads as when fed whole, while the buffer drops what
// was read; offsets keep counting from the start of the document.
TEST(XmlPull, LongDocumentInSmallPieces) {
    std::string doc = "<tv>";
    for (int i = 0; i < 3000; ++i) {
        doc += "<programme start=\"20260101" + std::to_string(i) + "\" channel=\"c.fr\"><title>Émission &#" +
               std::to_string(65 + i % 26) + "; <!-- x --></title><desc><![CDATA[Long ]]></desc></programme>\n";
    }
    doc += "</tv>";
    const std::string whole = read_whole(doc, true);
    std::vector<std::string_view> pieces;
    for (size_t i = 0; i < doc.size(); i += 777) pieces.push_back(std::string_view(doc).substr(i, 777));
    EXPECT_EQ(read_all(pieces, true), whole);

    PullReader r;
    for (auto p : pieces) r.feed(p);
    r.finish();
    size_t last = 0;
    while (r.next() != Event::End) last = r.offset();
    EXPECT_EQ(last, doc.size());
}

namespace {

// Feeds `head`, then `size` bytes of `fill` in pieces of 64, then `tail`, as a slow download
// would, and describes the events read (joined with '|').
std::string read_long_token(PullReader& r, std::string_view head, char fill, size_t size, std::string_view tail) {
    std::string out;
    auto drain = [&] {
        for (Event e; (e = r.next()) != Event::NeedMore && e != Event::End;) {
            if (!out.empty()) out += "|";
            out += describe(r, e);
            if (e == Event::Error) return false;
            if (e == Event::Text || e == Event::CData)
                out.resize(out.size() - r.text().size() + std::min<size_t>(r.text().size(), 3));
        }
        return true;
    };
    r.feed(head);
    if (!drain()) return out;
    const std::string piece(64, fill);
    for (size_t sent = 0; sent < size; sent += piece.size()) {
        r.feed(std::string_view(piece).substr(0, std::min(piece.size(), size - sent)));
        if (!drain()) return out;
    }
    r.feed(tail);
    r.finish();
    drain();
    return out;
}

}  // namespace

// A token arriving in many small pieces is scanned once, not again from its start at every
// piece (which would take hours here), and one longer than the reader holds is an error.
TEST(XmlPull, LongTokensAreScannedOnceAndCapped) {
    struct Case {
        std::string head;
        char fill;
        std::string tail, events;
    };
    const Case cases[] = {
        {"<a x=\"", 'v', "\"></a>", "(checked apart)"},
        {"<!DOCTYPE tv [<!ENTITY e \"", 'v', "\"> <!-- ] --> ]><a></a>", "<a>|</a>"},
        {"<!DOCTYPE tv [<!-- ", 'v', " ]> --> ]><a></a>", "<a>|</a>"},
        {"<!-- ", 'v', " --><a></a>", "<a>|</a>"},
        {"<?pi ", 'v', " ?><a></a>", "<a>|</a>"},
        {"<a><![CDATA[", 'v', "]]></a>", "<a>|C:vvv|</a>"},
        {"<a>", 'v', "</a>", "<a>|T:vvv|</a>"},
        {"<a></a", ' ', "><b/>", "<a>|</a>|<b/>|</b>"},
    };
    const size_t size = size_t{4} << 20;
    const auto began = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        PullReader r;
        std::string got = read_long_token(r, c.head, c.fill, size, c.tail);
        if (c.head.starts_with("<a x=")) {
            EXPECT_TRUE(got.starts_with("<a x=vvv") && got.ends_with("|</a>")) << c.head;
            EXPECT_EQ(r.offset(), c.head.size() + size + c.tail.size());
        } else {
            EXPECT_EQ(got, c.events) << c.head;
        }
    }
    // Scanning each token again from its start at every piece would take hours; scanning it once
    // takes seconds, more in the sanitized debug build on a loaded machine: the bound leaves
    // that build room and still fails the reader that scans again.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::minutes(2));

    // Past the limit: an error that says so, at the token's first byte.
    for (const auto& c : cases) {
        PullReader r;
        const std::string got = read_long_token(r, c.head, c.fill, zx::xml::kMaxTokenBytes + 1, c.tail);
        EXPECT_TRUE(got.ends_with("ERR")) << c.head << ": " << got.substr(0, 80);
        EXPECT_TRUE(r.over_limit()) << c.head;
        EXPECT_NE(r.error().find("longer than 16 MiB"), std::string::npos) << c.head << ": " << r.error();
    }
}

// Text the caller does not want is read past without being held: no event, whatever its length.
TEST(XmlPull, DroppedTextIsNeverHeld) {
    PullReader r;
    r.set_drop_text(true);
    EXPECT_EQ(read_long_token(r, "<a>", ' ', zx::xml::kMaxTokenBytes + 1, "</a><b/>"), "<a>|</a>|<b/>|</b>");
    PullReader kept;
    EXPECT_TRUE(read_long_token(kept, "<a>", ' ', zx::xml::kMaxTokenBytes + 1, "</a>").ends_with("ERR"));
}

TEST(XmlPull, NestingDepthLimit) {
    const std::pair<std::string, std::string> cases[] = {
        {"<a><b><c>x</c></b></a>", "<a>|<b>|<c>|T:x|</c>|</b>|</a>"},
        {"<a><b><c><d/></c></b></a>", "<a>|<b>|<c>|<d/>|</d>|</c>|</b>|</a>"},
        {"<a><b><c><d>", "<a>|<b>|<c>|ERR"},
    };
    for (const auto& [doc, events] : cases) {
        PullReader r;
        r.set_check_nesting(true);
        r.set_max_depth(3);
        r.feed(doc);
        r.finish();
        std::string out;
        for (Event e; (e = r.next()) != Event::End;) {
            out += (out.empty() ? "" : "|") + describe(r, e);
            if (e == Event::Error) break;
        }
        EXPECT_EQ(out, events) << doc;
        EXPECT_EQ(r.over_limit(), events.ends_with("ERR")) << doc;
    }
}

TEST(XmlPull, DecodeReferences) {
    std::string out;
    EXPECT_TRUE(zx::xml::decode_references("a&#x41;&#66;&lt;", out));
    EXPECT_EQ(out, "aAB<");
    out.clear();
    EXPECT_FALSE(zx::xml::decode_references("&nbsp;x&#1;&#x9;", out));
    EXPECT_EQ(out, "x\t");
}

}  // namespace
