/*
 * Tests the request guard: checkCallXml gives a CallRefusal verdict for a raw request body,
 * refuseCallXml turns a refusal into an XML-RPC fault response, and expatSetHashSalt finds the
 * hash-salt setter inside libexpat. String helpers build call bodies with chosen nesting,
 * encodings, declarations and entity definitions. Table-driven suites feed these bodies to the
 * guard and compare verdicts. Bodies the guard accepts also go through
 * daemonRegistry().processCall, so the echoed string is checked against what the library returns.
 * Separate tests cover calls the library generates itself, concurrent checking from many threads,
 * and which shared object the salt setter comes from.
 */
#include "daemon/request_guard.h"

#include <dlfcn.h>
#include <expat.h>
#include <gtest/gtest.h>
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/xml.hpp>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "daemon/expat_salt.h"
#include "support/daemon_registry.h"

namespace {

// Wraps one value in a complete echo call that starts with the 21-character declaration <?xml
// version="1.0"?>; the substr(21) calls below rely on that length to strip it.
std::string callWithValue(const std::string& valueXml) {
  return "<?xml version=\"1.0\"?><methodCall><methodName>echo</methodName>"
         "<params><param><value>" +
         valueXml + "</value></param></params></methodCall>";
}

// Concatenates `times` copies; zero copies gives an empty string.
std::string repeat(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A call whose elements nest exactly `depth` deep (methodCall, params, param
// and value, then elements opened by `openTag`), with `inner` innermost.
std::string nestedCall(std::size_t depth, const std::string& inner = "", const std::string& openTag = "<a>") {
  // The wrapper adds four levels, so depth - 4 openers are added; nestedCall(300) gets 296. An
  // element placed in `inner` sits at depth + 1. Closing tags are always "</a>", so any `openTag`
  // must open an element named a, as the quoted-attribute case does.
  return callWithValue(repeat(openTag, depth - 4) + inner + repeat("</a>", depth - 4));
}

std::string utf16(const std::u16string& text, bool bigEndian) {
  std::string out;
  for (char16_t unit : text) {
    // Splits each code unit into its high and low byte; the UTF-16 output carries no byte order
    // mark unless a caller prepends one.
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    // Big-endian puts the high byte first, so '<' (0x003C) becomes "\0<"; little-endian gives
    // "<\0".
    out += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

std::string utf16(const std::string& ascii, bool bigEndian) {
  // Widens each byte into one code unit, so the result is correct UTF-16 only for ASCII input.
  return utf16(std::u16string(ascii.begin(), ascii.end()), bigEndian);
}

// A string whose UTF-16 code units, read in the other byte order, spell
// "<!DOCTYPE x>".
const std::u16string DOCTYPE_SWAPPED = u"\u3c00\u2100\u4400\u4f00\u4300\u5400\u5900\u5000\u4500\u2000\u7800\u3e00";

// Same byte-to-unit widening as the utf16 overload, meant for ASCII text.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// callWithValue(valueXml) as UTF-16 code units, its '@' replaced by `text`.
std::u16string wideCallWith(const std::string& valueXml, const std::u16string& text) {
  const std::string call = callWithValue(valueXml);
  // Splices at the first '@' only. Because `text` is inserted as raw code units, it can carry
  // units such as a lone surrogate that no ASCII std::string could express.
  const std::size_t at = call.find('@');
  return wide(call.substr(0, at)) + text + wide(call.substr(at + 1));
}

// An echo call whose string holds DOCTYPE_SWAPPED.
std::u16string swappedDoctypeCall() { return wideCallWith("<string>@</string>", DOCTYPE_SWAPPED); }

std::string declaration(const std::string& encoding) {
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>";
}

// The call without its XML declaration.
std::string withoutDeclaration(const std::string& call) { return call.substr(call.find("?>") + 2); }

// Defines lol2 as 10 lol1, each 10 lol, so reading &lol2; would give 100 copies. substr(21) drops
// the call's own declaration so the methodCall follows the internal subset. The guard has to
// refuse this before any entity is expanded.
const std::string LAUGHS =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE lolz [\n"
    " <!ENTITY lol \"lol\">\n"
    " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
    " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
    "]>\n" +
    callWithValue("<string>&lol2;</string>").substr(21);

struct GuardCase {
  const char* name;
  std::string body;
  // The verdict checkCallXml must return for `body`.
  CallRefusal expected;
};

// Lets gtest print the case name instead of raw bytes when a case fails.
std::ostream& operator<<(std::ostream& out, const GuardCase& c) { return out << c.name; }

class CheckCallXmlTest : public testing::TestWithParam<GuardCase> {};

TEST_P(CheckCallXmlTest, Verdict) {
  const GuardCase& c = GetParam();
  // Passes pointer and size, so embedded NUL bytes reach the guard. Each body gets one verdict, so
  // where a body has several faults the one met first decides, as in depth_over_bound_then_cut.
  EXPECT_EQ(checkCallXml(c.body.data(), c.body.size()), c.expected);
}

// The name lambda turns each case name into the test name, so the names must be unique and made of
// letters, digits and underscores. utf16le_mark_declared_be is deep past the bound, but expat
// fails at the contradicting declaration first, so the verdict is NotWellFormed. The
// i8_leading_zeros case shows that leading zeros do not count toward the 64-bit range. In
// i8_far_above_range, 5000 nines must be refused without overflowing.
INSTANTIATE_TEST_SUITE_P(
    Bodies, CheckCallXmlTest,
    testing::Values(
        GuardCase{"plain_call", callWithValue("<string>hi</string>"), CallRefusal::None},
        // Whatever expat does not read as well-formed XML in a known encoding
        // is refused, wherever the fault lies.
        GuardCase{"empty", "", CallRefusal::NotWellFormed},
        GuardCase{"not_xml", "hello world > < &", CallRefusal::NotWellFormed},
        GuardCase{"truncated", callWithValue("<string>cut</string>").substr(0, 80), CallRefusal::NotWellFormed},
        GuardCase{"unterminated_tag", "<methodCall><a x=\"" + nestedCall(300), CallRefusal::NotWellFormed},
        GuardCase{"stray_end_tag", "</a>" + callWithValue("x"), CallRefusal::NotWellFormed},
        GuardCase{"mismatched_end_tag", callWithValue("<string>x</strong>"), CallRefusal::NotWellFormed},
        GuardCase{"nul_byte", callWithValue(std::string("<string>a\0b</string>", 20)), CallRefusal::NotWellFormed},
        GuardCase{"nul_byte_before_doctype", std::string("<x>\0<!DOCTYPE x></x>", 20), CallRefusal::NotWellFormed},
        GuardCase{"c0_control", callWithValue("<string>\x01</string>"), CallRefusal::NotWellFormed},
        GuardCase{"unknown_entity", callWithValue("<string>&nbsp;</string>"), CallRefusal::NotWellFormed},
        GuardCase{"declaration_after_blank", " " + callWithValue("x"), CallRefusal::NotWellFormed},
        GuardCase{"second_root", callWithValue("x") + "<methodCall/>", CallRefusal::NotWellFormed},
        GuardCase{"unknown_encoding", declaration("windows-1252") + withoutDeclaration(callWithValue("x")),
                  CallRefusal::NotWellFormed},
        // The library's parser takes a UTF-8 lead byte and the bytes after it
        // as one character, unchecked, so a byte scan and the parser would
        // disagree on where markup begins; expat refuses the invalid UTF-8.
        GuardCase{"lead_byte_before_comment", callWithValue("\xC3<!-- <i8>x</i8> -->"), CallRefusal::NotWellFormed},
        GuardCase{"lead_byte_before_end_tag", callWithValue("<string>\xE1</string>"), CallRefusal::NotWellFormed},
        GuardCase{"lone_continuation_byte", callWithValue("<string>\x80</string>"), CallRefusal::NotWellFormed},
        GuardCase{"overlong_slash", callWithValue("<string>\xC0\xAF</string>"), CallRefusal::NotWellFormed},
        GuardCase{"utf16le_lone_high_surrogate", utf16(wideCallWith("<string>@</string>", u"\xD800"), false),
                  CallRefusal::NotWellFormed},
        GuardCase{"utf16be_lone_low_surrogate", "\xfe\xff" + utf16(wideCallWith("<string>@</string>", u"\xDC00"), true),
                  CallRefusal::NotWellFormed},
        // A declared encoding that contradicts the bytes.
        GuardCase{"utf16le_declared_be", utf16(declaration("UTF-16BE") + withoutDeclaration(LAUGHS), false),
                  CallRefusal::NotWellFormed},
        GuardCase{"utf16le_mark_declared_be",
                  "\xff\xfe" + utf16(declaration("utf-16be"), false) +
                      utf16(withoutDeclaration(nestedCall(MAX_ELEMENT_DEPTH + 1)), true),
                  CallRefusal::NotWellFormed},
        GuardCase{"utf16be_declared_le", utf16(declaration("UTF-16LE"), true) + utf16(swappedDoctypeCall().substr(21), false),
                  CallRefusal::NotWellFormed},
        GuardCase{"utf8_declared_utf16", declaration("UTF-16") + withoutDeclaration(callWithValue("x")),
                  CallRefusal::NotWellFormed},
        // A document type declaration is refused where it begins, before any
        // entity in it is read.
        GuardCase{"doctype_in_prolog", "<?xml version=\"1.0\"?><!DOCTYPE x>" + withoutDeclaration(callWithValue("x")),
                  CallRefusal::DocumentType},
        GuardCase{"billion_laughs", LAUGHS, CallRefusal::DocumentType},
        GuardCase{"doctype_after_comment", "<!-- note --><!DOCTYPE x [<!ENTITY e \"e\">]><x/>",
                  CallRefusal::DocumentType},
        GuardCase{"doctype_entity_holding_bad_i8",
                  "<!DOCTYPE x [<!ENTITY e \"<i8>x</i8>\">]>" + withoutDeclaration(callWithValue("&e;")),
                  CallRefusal::DocumentType},
        GuardCase{"utf16le_doctype", "\xff\xfe" + utf16(LAUGHS, false), CallRefusal::DocumentType},
        GuardCase{"utf16be_doctype", utf16(LAUGHS, true), CallRefusal::DocumentType},
        GuardCase{"utf16le_declared_utf16_doctype", utf16(declaration("UTF-16") + withoutDeclaration(LAUGHS), false),
                  CallRefusal::DocumentType},
        // What the parser reads as text is no declaration and no element.
        GuardCase{"doctype_and_tags_in_cdata",
                  callWithValue("<string><![CDATA[<!DOCTYPE x>" + nestedCall(300) + "]]></string>"),
                  CallRefusal::None},
        GuardCase{"doctype_and_tags_in_comment",
                  "<!-- <!DOCTYPE x> " + withoutDeclaration(nestedCall(300)) + " -->" +
                      withoutDeclaration(callWithValue("x")),
                  CallRefusal::None},
        GuardCase{"doctype_in_processing_instruction",
                  "<?pi <!DOCTYPE x> <a><a> ?>" + withoutDeclaration(callWithValue("x")), CallRefusal::None},
        GuardCase{"doctype_in_attribute", callWithValue("<string a='&lt;!DOCTYPE x>'>x</string>"), CallRefusal::None},
        GuardCase{"depth_at_bound", nestedCall(MAX_ELEMENT_DEPTH), CallRefusal::None},
        GuardCase{"depth_over_bound", nestedCall(MAX_ELEMENT_DEPTH + 1), CallRefusal::TooDeep},
        GuardCase{"depth_70000", nestedCall(70000), CallRefusal::TooDeep},
        // Deep, and not well-formed further on: the depth is met first.
        GuardCase{"depth_over_bound_then_cut", nestedCall(MAX_ELEMENT_DEPTH + 1).substr(0, 2000), CallRefusal::TooDeep},
        // An empty-element tag opens nothing that stays open.
        GuardCase{"empty_elements_at_bound", nestedCall(MAX_ELEMENT_DEPTH - 1, "<b/><b x='1' />"),
                  CallRefusal::None},
        GuardCase{"empty_element_over_bound", nestedCall(MAX_ELEMENT_DEPTH, "<b/>"), CallRefusal::TooDeep},
        GuardCase{"quoted_gt_in_attributes", nestedCall(MAX_ELEMENT_DEPTH + 1, "", "<a y=\"'\" x='/>'>"),
                  CallRefusal::TooDeep},
        GuardCase{"many_siblings", callWithValue(repeat("<a></a>", 20000)), CallRefusal::None},
        GuardCase{"utf16le_too_deep", utf16(nestedCall(MAX_ELEMENT_DEPTH + 1), false), CallRefusal::TooDeep},
        GuardCase{"utf16be_too_deep", "\xfe\xff" + utf16(nestedCall(MAX_ELEMENT_DEPTH + 1), true),
                  CallRefusal::TooDeep},
        GuardCase{"utf16le_at_bound", utf16(nestedCall(MAX_ELEMENT_DEPTH), false), CallRefusal::None},
        GuardCase{"utf16be_at_bound", utf16(nestedCall(MAX_ELEMENT_DEPTH), true), CallRefusal::None},
        // The byte order is expat's to find: a string whose code units spell
        // "<!DOCTYPE x>" in the other order is text.
        GuardCase{"utf16le_string_swapped_doctype", "\xff\xfe" + utf16(swappedDoctypeCall(), false), CallRefusal::None},
        GuardCase{"utf16be_no_mark_string_swapped_doctype", utf16(swappedDoctypeCall(), true), CallRefusal::None},
        // An <i8> or <ex:i8> that the library cannot read would end the
        // process; well-formed 64-bit integers pass.
        GuardCase{"i8_junk", callWithValue("<i8>x</i8>"), CallRefusal::BadI8},
        GuardCase{"ex_i8_sign_alone", callWithValue("<ex:i8>-</ex:i8>"), CallRefusal::BadI8},
        GuardCase{"i8_trailing_blank", callWithValue("<i8>5 </i8>"), CallRefusal::BadI8},
        GuardCase{"i8_fraction", callWithValue("<i8>1.5</i8>"), CallRefusal::BadI8},
        GuardCase{"i8_above_range", callWithValue("<i8>9223372036854775808</i8>"), CallRefusal::BadI8},
        GuardCase{"i8_below_range", callWithValue("<ex:i8>-9223372036854775809</ex:i8>"), CallRefusal::BadI8},
        GuardCase{"i8_far_above_range", callWithValue("<i8>" + std::string(5000, '9') + "</i8>"), CallRefusal::BadI8},
        GuardCase{"i8_junk_by_reference", callWithValue("<i8>1&#x2E;5</i8>"), CallRefusal::BadI8},
        GuardCase{"i8_blank_after_by_reference", callWithValue("<i8>5&#32;</i8>"), CallRefusal::BadI8},
        GuardCase{"i8_entity", callWithValue("<i8>&lt;</i8>"), CallRefusal::BadI8},
        GuardCase{"i8_junk_in_cdata", callWithValue("<i8><![CDATA[0x10]]></i8>"), CallRefusal::BadI8},
        GuardCase{"i8_junk_after_comment", callWithValue("<i8>5<!-- 5 -->x</i8>"), CallRefusal::BadI8},
        GuardCase{"i8_attribute_and_blank_in_end_tag", callWithValue("<i8 a='>'>x</i8 >"), CallRefusal::BadI8},
        GuardCase{"i8_non_ascii_digit", callWithValue("<i8>\xD9\xA5</i8>"), CallRefusal::BadI8},
        GuardCase{"i8_in_struct",
                  callWithValue("<struct><member><name>n</name><value><i8>+</i8></value></member></struct>"),
                  CallRefusal::BadI8},
        GuardCase{"i8_inside_i8", callWithValue("<i8>5<i8>x</i8></i8>"), CallRefusal::BadI8},
        GuardCase{"i8_utf16le", "\xff\xfe" + utf16(callWithValue("<i8>x</i8>"), false), CallRefusal::BadI8},
        GuardCase{"i8_utf16le_non_ascii", utf16(wideCallWith("<i8>@</i8>", u"\u0665"), false), CallRefusal::BadI8},
        GuardCase{"i8_latin1_non_ascii", declaration("ISO-8859-1") + withoutDeclaration(callWithValue("<i8>5\xB9</i8>")),
                  CallRefusal::BadI8},
        GuardCase{"i8_zero", callWithValue("<i8>0</i8>"), CallRefusal::None},
        GuardCase{"i8_negative", callWithValue("<i8>-5</i8>"), CallRefusal::None},
        GuardCase{"i8_plus", callWithValue("<i8>+7</i8>"), CallRefusal::None},
        GuardCase{"i8_greatest", callWithValue("<i8>9223372036854775807</i8>"), CallRefusal::None},
        GuardCase{"i8_least", callWithValue("<ex:i8>-9223372036854775808</ex:i8>"), CallRefusal::None},
        GuardCase{"i8_leading_zeros", callWithValue("<i8>-" + std::string(5000, '0') + "9223372036854775808</i8>"),
                  CallRefusal::None},
        GuardCase{"i8_digits_by_reference", callWithValue("<i8>&#53;&#x30;</i8>"), CallRefusal::None},
        GuardCase{"i8_digits_in_cdata_and_comment", callWithValue("<i8><![CDATA[1]]><!-- x --><?pi x?>2</i8>"),
                  CallRefusal::None},
        GuardCase{"i8_utf16be_least", utf16(callWithValue("<i8>-9223372036854775808</i8>"), true), CallRefusal::None},
        // The library faults on these itself, safely.
        GuardCase{"i8_empty", callWithValue("<i8></i8><i8/><i8><!-- --></i8>"), CallRefusal::None},
        GuardCase{"i8_leading_blank", callWithValue("<i8> x</i8>"), CallRefusal::None},
        GuardCase{"i8_leading_return_by_reference", callWithValue("<i8>&#13;x</i8>"), CallRefusal::None},
        GuardCase{"i8_child_element", callWithValue("<i8><a/>x</i8>"), CallRefusal::None},
        // Not an <i8> element.
        GuardCase{"i8_in_comment_cdata_and_attribute",
                  callWithValue("<!-- <i8>x</i8> --><string a='&lt;i8>x&lt;/i8>'><![CDATA[<i8>x</i8>]]></string>"),
                  CallRefusal::None},
        GuardCase{"other_names", callWithValue("<I8>x</I8><i88>x</i88><ex:i8x>x</ex:i8x><x:i8>x</x:i8>"),
                  CallRefusal::None}),
    [](const testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

// A well-formed call that the library answers, and the string it echoes.
struct AcceptedCase {
  const char* name;
  std::string body;
  std::string echoed;  // UTF-8, as the library hands it to the method
};

std::ostream& operator<<(std::ostream& out, const AcceptedCase& c) { return out << c.name; }

// Each case must pass the guard and must also be answered by the library.
class WellFormedCallTest : public testing::TestWithParam<AcceptedCase> {};

// The guard lets the call through, and the library gives the answer it gives
// without the guard.
TEST_P(WellFormedCallTest, PassesAndIsEchoed) {
  const AcceptedCase& c = GetParam();
  // Stops before the body reaches the registry if the guard refuses it, so a guard fault is
  // reported as such and not as a library failure.
  ASSERT_EQ(checkCallXml(c.body.data(), c.body.size()), CallRefusal::None);
  std::string response;
  // Sends the body through the daemon's registry to the echo method named in the call; the answer
  // comes back as XML.
  daemonRegistry().processCall(c.body, &response);
  xmlrpc_c::rpcOutcome outcome;
  xmlrpc_c::xml::parseResponse(response, &outcome);
  // On failure, prints the fault text so the library's reason is shown.
  ASSERT_TRUE(outcome.succeeded()) << outcome.getFault().getDescription();
  // The echo comes back as UTF-8 whatever the input encoding. For example, Latin-1 "caf\xE9"
  // returns as "caf\xC3\xA9", and "\r\n" and "\r" come back as "\n" after XML line-end handling.
  EXPECT_EQ(static_cast<std::string>(xmlrpc_c::value_string(outcome.getResult())), c.echoed);
}

// Wraps `text` in <string>, so the echo returns its parsed character data.
std::string stringCall(const std::string& text) { return callWithValue("<string>" + text + "</string>"); }

// Covers UTF-8, Latin-1, ASCII and UTF-16 in both byte orders, with and without a byte order mark
// or a matching declaration. The guard must let each through, and the library decodes each one.
INSTANTIATE_TEST_SUITE_P(
    Calls, WellFormedCallTest,
    testing::Values(
        AcceptedCase{"utf8_two_and_three_byte", stringCall("\xC3\xA9\xE2\x82\xAC"), "\xC3\xA9\xE2\x82\xAC"},
        AcceptedCase{"utf8_declared", declaration("UTF-8") + withoutDeclaration(stringCall("a")), "a"},
        AcceptedCase{"no_declaration", withoutDeclaration(stringCall("a")), "a"},
        AcceptedCase{"latin1_declared", declaration("ISO-8859-1") + withoutDeclaration(stringCall("caf\xE9")),
                     "caf\xC3\xA9"},
        AcceptedCase{"us_ascii_declared", declaration("us-ascii") + withoutDeclaration(stringCall("a")), "a"},
        AcceptedCase{"utf16le", utf16(stringCall("a"), false), "a"},
        AcceptedCase{"utf16le_mark", "\xff\xfe" + utf16(stringCall("a"), false), "a"},
        AcceptedCase{"utf16be", utf16(stringCall("a"), true), "a"},
        AcceptedCase{"utf16be_mark", "\xfe\xff" + utf16(stringCall("a"), true), "a"},
        AcceptedCase{"utf16le_declared_le", utf16(declaration("UTF-16LE") + withoutDeclaration(stringCall("a")), false),
                     "a"},
        AcceptedCase{"utf16be_mark_declared_utf16",
                     "\xfe\xff" + utf16(declaration("UTF-16") + withoutDeclaration(stringCall("a")), true), "a"},
        AcceptedCase{"utf16le_non_ascii", utf16(wideCallWith("<string>@</string>", u"\u00E9\u20AC"), false),
                     "\xC3\xA9\xE2\x82\xAC"},
        AcceptedCase{"utf16le_string_swapped_doctype", "\xff\xfe" + utf16(swappedDoctypeCall(), false),
                     "\xE3\xB0\x80\xE2\x84\x80\xE4\x90\x80\xE4\xBC\x80\xE4\x8C\x80\xE5\x90\x80\xE5\xA4\x80"
                     "\xE5\x80\x80\xE4\x94\x80\xE2\x80\x80\xE7\xA0\x80\xE3\xB8\x80"},
        AcceptedCase{"comment_pi_cdata_and_references",
                     stringCall("a<!-- c --><?pi x?><![CDATA[<b>&]]>&#233;&#x20AC;&lt;&amp;&quot;"),
                     "a<b>&\xC3\xA9\xE2\x82\xAC<&\""},
        AcceptedCase{"bare_text_value", callWithValue("plain"), "plain"},
        AcceptedCase{"line_ends", stringCall("a\r\nb\rc"), "a\nb\nc"},
        AcceptedCase{"attributes_and_blanks",
                     "<?xml version='1.0' standalone='yes'?>\n<methodCall a='1'>\n<methodName>echo</methodName>"
                     "<params><param><value><string x=\"&lt;\">a</string></value></param></params></methodCall>\n",
                     "a"}),
    [](const testing::TestParamInfo<AcceptedCase>& info) { return std::string(info.param.name); });

// `levels` nested values: arrays (or structs) around a string.
xmlrpc_c::value nestedValue(int levels, bool structs) {
  // The string counts as one level, so nestedValue(64, ...) wraps the leaf in 63 arrays or
  // structs.
  if (levels == 1) return xmlrpc_c::value_string("leaf");
  const xmlrpc_c::value inner = nestedValue(levels - 1, structs);
  // Each struct has the single member "m"; each array has a single element.
  if (structs) return xmlrpc_c::value_struct(std::map<std::string, xmlrpc_c::value>{{"m", inner}});
  return xmlrpc_c::value_array(std::vector<xmlrpc_c::value>{inner});
}

// The calls with the deepest values that the library itself accepts pass.
TEST(CheckCallXmlTest, PassesTheDeepestCallsTheLibraryAccepts) {
  // Runs both container kinds in one test; streaming `structs` adds 0 or 1 to a failure message to
  // show which kind failed.
  for (bool structs : {false, true}) {
    xmlrpc_c::paramList params;
    params.add(nestedValue(64, structs));
    std::string callXml;
    // Lets the library serialize the call, so the markup is exactly what it would send.
    xmlrpc_c::xml::generateCall("echo", params, &callXml);
    EXPECT_EQ(checkCallXml(callXml.data(), callXml.size()), CallRefusal::None) << structs;

    std::string methodName;
    xmlrpc_c::paramList parsed;
    // The library must also parse the same body back, confirming that the guard's depth bound is
    // no stricter than the library.
    EXPECT_NO_THROW(xmlrpc_c::xml::parseCall(callXml, &methodName, &parsed)) << structs;
  }
}

struct RefusalCase {
  const char* name;
  std::string body;
  // A fragment that must appear in the fault description.
  const char* textPart;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class RefuseCallXmlTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefuseCallXmlTest, AnswersWithParseFaultNamingTheReason) {
  const RefusalCase& c = GetParam();
  std::string response;
  // Returns true when the body is refused and `response` now holds a fault answer.
  ASSERT_TRUE(refuseCallXml(c.body.data(), c.body.size(), &response));
  xmlrpc_c::rpcOutcome outcome;
  xmlrpc_c::xml::parseResponse(response, &outcome);
  ASSERT_FALSE(outcome.succeeded());
  EXPECT_EQ(outcome.getFault().getCode(), xmlrpc_c::fault::CODE_PARSE);
  // Fixes the numeric value as well as the named constant, so clients matching on -503 keep
  // working.
  EXPECT_EQ(outcome.getFault().getCode(), -503);
  EXPECT_NE(outcome.getFault().getDescription().find(c.textPart), std::string::npos)
      << outcome.getFault().getDescription();
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefuseCallXmlTest,
                         testing::Values(RefusalCase{"not_xml", "hello",
                                                     "it is not well-formed XML (syntax error at line 1, column 1)"},
                                         RefusalCase{"mismatched", callWithValue("\n<string>\n  x</strong>"),
                                                     "it is not well-formed XML (mismatched tag at line 3, column 6)"},
                                         RefusalCase{"doctype", LAUGHS, "document type declaration (<!DOCTYPE)"},
                                         RefusalCase{"too_deep", nestedCall(3000), "nest deeper than 256 levels"},
                                         RefusalCase{"bad_i8", callWithValue("<ex:i8>1e5</ex:i8>"),
                                                     "an <i8> or <ex:i8> element holds something other than a "
                                                     "64-bit integer"}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// An accepted body must give false and leave the caller's response untouched; checked here by
// keeping a sentinel string.
TEST(RefuseCallXmlTest, LeavesAcceptedBodyAndResponseAlone) {
  const std::string body = callWithValue("<string>hi</string>");
  std::string response = "untouched";
  EXPECT_FALSE(refuseCallXml(body.data(), body.size(), &response));
  EXPECT_EQ(response, "untouched");
}

// Every thread that checks a body gets a parser of its own, freed when the
// thread ends (a leak shows in the sanitizer build), and the verdicts of
// threads that check at the same time do not mix.
TEST(CheckCallXmlTest, ThreadsCheckAtOnceEachWithItsOwnParser) {
  // These three bodies expect three different verdicts, so any state shared between threads would
  // show up as a wrong answer.
  const std::string good = stringCall("hi");
  const std::string deep = nestedCall(MAX_ELEMENT_DEPTH + 1);
  const std::string badI8 = callWithValue("<i8>x</i8>");
  // Atomic because all eight threads may increment it at once.
  std::atomic<int> wrong{0};
  // Four rounds make threads end and new ones start, so each thread's parser is created and
  // released repeatedly.
  for (int round = 0; round < 4; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          // Offsetting by t means that at each step neighbouring threads check different bodies,
          // for example i = 0 gives kinds 0, 1 and 2 to threads 0, 1 and 2.
          const int kind = (i + t) % 3;
          const std::string& body = kind == 0 ? good : kind == 1 ? deep : badI8;
          const CallRefusal expected = kind == 0 ? CallRefusal::None : kind == 1 ? CallRefusal::TooDeep : CallRefusal::BadI8;
          // Only mismatches are counted: 4 rounds of 8 threads times 200 checks is 6400 checks in
          // all, and every one must match.
          if (checkCallXml(body.data(), body.size()) != expected) ++wrong;
        }
      });
    }
    // Joins before the next round starts and before `wrong` is read.
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

// The object file that defines the function at `address`.
std::string definingObject(const void* address) {
  // Zero-initialized so dli_fname is null unless dladdr fills it in.
  Dl_info info{};
  // dladdr returns 0 for an address that no loaded object contains; then the empty string is
  // returned, and the libexpat check below fails.
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

// The hash salt reaches expat's parser, not the function of the same name
// that the XML-RPC library's bundled parser exports (which of the two a
// plain call reaches depends on the order of loading).
TEST(ExpatSaltTest, SetsTheSaltThroughLibexpatsOwnFunction) {
  // A null pointer means the setter could not be found, so the remaining checks cannot run.
  const SetHashSaltFunction setHashSalt = expatSetHashSalt();
  ASSERT_NE(setHashSalt, nullptr);
  // The address of XML_ParserCreate as linked into this test gives the path of the libexpat
  // object.
  const std::string expat = definingObject(reinterpret_cast<const void*>(&XML_ParserCreate));
  EXPECT_NE(expat.find("libexpat"), std::string::npos) << expat;
  // The setter must come from the very same object file, not just any object that exports a
  // function of that name.
  EXPECT_EQ(definingObject(reinterpret_cast<const void*>(setHashSalt)), expat);

  XML_Parser parser = XML_ParserCreate(nullptr);
  ASSERT_NE(parser, nullptr);
  // The salt is set before XML_Parse, because expat takes a salt only before parsing begins; 1
  // reports success.
  EXPECT_EQ(setHashSalt(parser, 12345), 1);
  const std::string body = stringCall("salted");
  // Parses the whole body in one final call, showing that a salted parser still accepts a normal
  // request.
  EXPECT_EQ(XML_Parse(parser, body.data(), static_cast<int>(body.size()), XML_TRUE), XML_STATUS_OK);
  // Frees the parser this test created.
  XML_ParserFree(parser);
}

}  // namespace
