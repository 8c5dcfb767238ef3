/*
 * Feeds small SVG documents to zx::svg_sanitize and compares the whole result with the expected
 * text, so attribute order, added attributes and escaping are all pinned. One table holds both the
 * documents that pass and those that are refused, and a single loop runs its rows independently of
 * each other. Separate tests cover the size limit, with inputs built from zx::kSvgOutputLimit, and
 * the helpers zx::svg_value_is_safe and zx::xml_escape_attr. The expected strings are put together
 * from a few shared constants that stand for the root tag and the parse error.
 */
#include "custom_icons/sanitizer.h"

#include <gtest/gtest.h>

namespace {

// Starts with a space so that it can directly follow the tag name or another attribute. The rows
// expect it after the attributes the root already has, or in the place of an xmlns that was given
// with another value.
const std::string kNs = " xmlns=\"http://www.w3.org/2000/svg\"";
// Expected when the root has no viewBox and also when the value given is refused, as with "0 0 24
// 24;" or "#0".
const std::string kVb = " viewBox=\"0 0 24 24\"";
// Has to stay below kNs and kVb: strings at namespace scope in one file are built in the order of
// their definitions.
const std::string kRoot = "<svg" + kNs + kVb + ">";
// Details follow after a '|'. Byte positions in them count from zero: in <svg><title>&copy; the
// two tags take 12 bytes, so the reference is at byte 12. When a tag or attribute name itself
// holds a byte that is not UTF-8, the rows expect this text alone.
const std::string kParse = "[i18n]custom_icons.error.parse";

struct Case {
    std::string input;
    std::string output;  // the sanitised text, or the error text when `error`
    // Defaults to false so that the rows for accepted documents can leave it out.
    bool error = false;
};

TEST(SvgSanitize, Table) {
    // One byte over the longest value that is kept: the row using both strings loses the first d
    // and keeps the second, which puts the limit at 8192 bytes.
    const std::string long_d(8193, '1');
    const std::string max_d(8192, '1');
    // Some literals are cut in two because a hex escape takes in every hex digit after it: "\x01c"
    // would be one escape, not U+0001 and a c. The zero byte is added with std::string(1, '\0'),
    // since a string made from a literal ends at its first zero.
    const Case cases[] = {
        {"<svg></svg>", kRoot + "</svg>"},
        {"<svg/>", "<svg" + kNs + kVb + "/>"},
        {R"(<svg width="48" height="48" viewBox="0 0 48 48"><path d="M0 0h48"/></svg>)",
         R"(<svg width="48" height="48" viewBox="0 0 48 48")" + kNs + R"(><path d="M0 0h48"/></svg>)"},
        {R"(<svg xmlns="http://evil" width="1"/>)", "<svg" + kNs + " width=\"1\"" + kVb + "/>"},
        {R"(<svg viewBox="0 0 24 24;"/>)", "<svg" + kNs + kVb + "/>"},
        {R"(<svg viewBox="#0"><g viewBox="0 0 1 1"/></svg>)", kRoot + R"(<g viewBox="0 0 1 1"/></svg>)"},
        // Colours.
        {R"~(<svg><path fill="none"/><path fill=" Transparent "/><path fill="#fff"/><path fill="url(#g)"/><path fill=""/><circle stroke="NONE" stop-color="red"/></svg>)~",
         kRoot +
             R"(<path fill="none"/><path fill="none"/><path fill="currentColor"/><path fill="currentColor"/><path fill="currentColor"/><circle stroke="none" stop-color="currentColor"/></svg>)"},
        // Keywords.
        {R"(<svg><path stroke-linecap="  Round " fill-rule="evenodd" clip-rule="NonZero" stroke-linejoin="miter-clip"/><path stroke-linecap="inherit" stroke-linejoin="round;"/></svg>)",
         kRoot +
             R"(<path stroke-linecap="Round" fill-rule="evenodd" clip-rule="NonZero" stroke-linejoin="miter-clip"/><path/></svg>)"},
        // Value limit and safe characters.
        {"<svg><path d=\"" + long_d + "\"/><path d=\"" + max_d + "\"/></svg>",
         kRoot + "<path/><path d=\"" + max_d + "\"/></svg>"},
        {R"~(<svg><rect x="1&#59;" y="a:b" width="1e2%" transform="rotate(45,1.5_2)"/></svg>)~",
         kRoot + R"~(<rect width="1e2%" transform="rotate(45,1.5_2)"/></svg>)~"},
        // Dropped elements take their content with them.
        {"<svg><script>alert(1)</script><style>*{}</style><a href=\"x\"><path d=\"1\"/></a>"
         "<image/><use/><foreignObject><div><svg/></div></foreignObject>"
         "<defs><linearGradient><stop/></linearGradient></defs><path d=\"2\"/></svg>",
         kRoot + "<path d=\"2\"/></svg>"},
        // A nested svg becomes a group; an empty one stays svg.
        {R"(<svg><svg width="2"><svg/></svg></svg>)", kRoot + "<g width=\"2\"><svg" + kNs + kVb + "/></g></svg>"},
        // Text only in title and desc; CDATA never.
        {"<svg><title>A &amp; B &lt;c&gt; \"q\" ></title><g>x</g><desc><![CDATA[z]]>d</desc></svg>",
         kRoot + "<title>A &amp; B &lt;c&gt; \"q\" &gt;</title><g></g><desc>d</desc></svg>"},
        // Handlers and links.
        {R"~(<svg onload="x()" on="1" o="2"><path onclick="y" href="a" xlink:href="b" d="1" class="c" style="s" id="i"/></svg>)~",
         kRoot + R"(<path d="1"/></svg>)"},
        // Names lose their prefix and their case.
        {R"(<svg:SVG xmlns:svg="http://www.w3.org/2000/svg"><SVG:Path D="M0" FILL="Red"/></svg:SVG>)",
         kRoot + R"(<path d="M0" fill="currentColor"/></svg>)"},
        {"<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY x \"y\">]><!-- c --><svg/><?pi?>", "<svg" + kNs + kVb + "/>"},
        {"<svg></svg><script>", "<svg" + kNs + kVb + "></svg>"},
        {"<svg><script a=\"1\" a=\"2\" b=\"&bad;\"></script></svg>", kRoot + "</svg>"},
        // Text that is dropped anyway is no error, whatever it holds.
        {"<svg><g>x\x01"
         "\xE9</g></svg>",
         kRoot + "<g></g></svg>"},
        // Names that reduce to the same attribute are written once: the first one given decides.
        {R"(<svg viewBox="0 0 1 1" svg:viewBox="0 0 2 2"><path d="1" svg:d="2"/><path svg:fill="red" fill="none" FILL="none"/><path d="#" svg:d="3"/></svg>)",
         R"(<svg viewBox="0 0 1 1")" + kNs + R"(><path d="1"/><path fill="currentColor"/><path/></svg>)"},
        // Errors.
        {"<svg><g>", kParse + "|unclosed", true},
        {"<g><path/></g>", "[i18n]custom_icons.error.no_svg", true},
        {"", "[i18n]custom_icons.error.no_svg", true},
        {R"(<svg><path d="1" d="2"/></svg>)", kParse + "|attribute 'd' is given twice", true},
        {R"(<svg><path d=1/></svg>)", kParse + "|value of attribute 'd' is not quoted", true},
        {R"(<svg class="&nbsp;"/>)", kParse + "|attribute 'class': reference '&nbsp;' cannot be decoded (byte 12)",
         true},
        {"<svg><title>&copy;</title></svg>", kParse + "|reference '&copy;' cannot be decoded (byte 12)", true},
        // Characters XML does not allow, written as they are or as references alike; the
        // message never carries the bytes that are not UTF-8.
        {"<svg><title>a" + std::string(1, '\0') +
             "b\x01"
             "c</title></svg>",
         kParse + "|character U+0000 is not allowed (byte 13)", true},
        {"<svg><title>a&#1;c</title></svg>", kParse + "|reference '&#1;' cannot be decoded (byte 13)", true},
        {"<svg><title>caf\xE9</title></svg>", kParse + "|byte 0xE9 is not UTF-8 (byte 15)", true},
        {"<svg><desc>\xEF\xBF\xBF</desc></svg>", kParse + "|character U+FFFF is not allowed (byte 11)", true},
        {"<svg><path d=\"1\x01\"/></svg>", kParse + "|attribute 'd': character U+0001 is not allowed (byte 15)", true},
        {"<svg><rect x=\"1\" y\xE9=\"&#0;\"/></svg>", kParse, true},
        {"<svg><g></svg>", kParse + "|end tag </svg> does not close <g> (byte 8)", true},
        {"<svg><p\xff/></svg>", kParse, true},
        {"<svg><path d\xff=\"1\"/></svg>", kParse, true},
    };
    for (const auto& c : cases) {
        auto result = zx::svg_sanitize(c.input);
        if (c.error) {
            // The streamed part is evaluated only if the assertion fails, so value() is read only
            // when there is a value. ASSERT ends the table at this row, while a failed EXPECT lets
            // the later rows run.
            ASSERT_FALSE(result.ok()) << c.input << " gave " << result.value();
            EXPECT_EQ(result.error(), c.output) << c.input;
        } else {
            ASSERT_TRUE(result.ok()) << c.input << ": " << result.error();
            EXPECT_EQ(*result, c.output) << c.input;
        }
    }
}

// The output limit, with documents generated to land on both sides of it.
TEST(SvgSanitize, OutputLimit) {
    // Everything in the output except the title text: 60 bytes of root tag and 21 of other tags,
    // 81 in all.
    const size_t overhead = kRoot.size() + std::string("<title></title></svg>").size();
    for (size_t size : {zx::kSvgOutputLimit - 1, zx::kSvgOutputLimit, zx::kSvgOutputLimit + 1}) {
        // Letters are not escaped, so each adds one byte and the output comes to exactly size
        // bytes.
        const std::string text(size - overhead, 'a');
        auto result = zx::svg_sanitize("<svg><title>" + text + "</title></svg>");
        // The limit itself still passes; one byte more is refused.
        if (size <= zx::kSvgOutputLimit) {
            ASSERT_TRUE(result.ok()) << size;
            EXPECT_EQ(result->size(), size);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), "[i18n]custom_icons.error.too_large");
        }
    }
    // Escaping can make the output larger than the input.
    auto grown = zx::svg_sanitize("<svg><title>" + std::string(30000, '>') + "</title></svg>");
    // Each '>' becomes the four bytes of &gt;, so 30000 of them give 120000 bytes plus 81 of tags,
    // from an input of about 30 kB.
    ASSERT_FALSE(grown.ok());
    EXPECT_EQ(grown.error(), "[i18n]custom_icons.error.too_large");
}

TEST(SvgSanitize, ValueSafetyAndEscaping) {
    EXPECT_TRUE(zx::svg_value_is_safe("M 0,0 L10.5-3 (x)+_%\t\r\n"));
    EXPECT_TRUE(zx::svg_value_is_safe(""));
    // The last entry needs its explicit length: made from the literal alone it would be an empty
    // view, which counts as safe.
    const std::string_view bads[] = {"#", ";", ":", "\"", "'", "<", "&", "/", "\xc3\xa9", std::string_view("\0", 1)};
    for (std::string_view bad : bads) {
        EXPECT_FALSE(zx::svg_value_is_safe(bad)) << bad;
    }
    // The single quote stays as it is, which is enough because the sanitiser writes its attributes
    // in double quotes.
    EXPECT_EQ(zx::xml_escape_attr("a\"b&c<d>e'f"), "a&quot;b&amp;c&lt;d&gt;e'f");
}

}  // namespace
