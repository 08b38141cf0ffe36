#include "daemon/request_guard.h"

#include <gtest/gtest.h>
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/xml.hpp>

#include <map>
#include <string>
#include <vector>

namespace {

std::string callWithValue(const std::string& valueXml) {
  return "<?xml version=\"1.0\"?><methodCall><methodName>echo</methodName>"
         "<params><param><value>" +
         valueXml + "</value></param></params></methodCall>";
}

std::string repeat(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A call whose elements nest exactly `depth` deep (methodCall, params, param
// and value, then elements opened by `openTag`), with `inner` innermost.
std::string nestedCall(std::size_t depth, const std::string& inner = "", const std::string& openTag = "<a>") {
  return callWithValue(repeat(openTag, depth - 4) + inner + repeat("</a>", depth - 4));
}

std::string utf16(const std::u16string& text, bool bigEndian) {
  std::string out;
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

std::string utf16(const std::string& ascii, bool bigEndian) {
  return utf16(std::u16string(ascii.begin(), ascii.end()), bigEndian);
}

// A string whose UTF-16 code units, read in the other byte order, spell
// "<!DOCTYPE x>".
const std::u16string DOCTYPE_SWAPPED = u"\u3c00\u2100\u4400\u4f00\u4300\u5400\u5900\u5000\u4500\u2000\u7800\u3e00";

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// callWithValue(valueXml) as UTF-16 code units, its '@' replaced by `text`.
std::u16string wideCallWith(const std::string& valueXml, const std::u16string& text) {
  const std::string call = callWithValue(valueXml);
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
  CallRefusal expected;
};

std::ostream& operator<<(std::ostream& out, const GuardCase& c) { return out << c.name; }

class CheckCallXmlTest : public testing::TestWithParam<GuardCase> {};

TEST_P(CheckCallXmlTest, Verdict) {
  const GuardCase& c = GetParam();
  EXPECT_EQ(checkCallXml(c.body.data(), c.body.size()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, CheckCallXmlTest,
    testing::Values(
        GuardCase{"empty", "", CallRefusal::None},
        GuardCase{"plain_call", callWithValue("<string>hi</string>"), CallRefusal::None},
        GuardCase{"not_xml", "hello world > < &", CallRefusal::None},
        GuardCase{"doctype_in_prolog", "<?xml version=\"1.0\"?><!DOCTYPE x>" + callWithValue("x"),
                  CallRefusal::DocumentType},
        GuardCase{"billion_laughs", LAUGHS, CallRefusal::DocumentType},
        GuardCase{"doctype_after_comment", "<!-- note --><!DOCTYPE x [<!ENTITY e \"e\">]><x/>",
                  CallRefusal::DocumentType},
        // What the parser reads as text is no declaration and no element.
        GuardCase{"doctype_and_tags_in_cdata",
                  callWithValue("<string><![CDATA[<!DOCTYPE x>" + nestedCall(300) + "]]></string>"),
                  CallRefusal::None},
        GuardCase{"doctype_and_tags_in_comment",
                  "<!-- <!DOCTYPE x> " + nestedCall(300) + " -->" + callWithValue("x"), CallRefusal::None},
        GuardCase{"doctype_in_processing_instruction", "<?pi <!DOCTYPE x> <a><a> ?>" + callWithValue("x"),
                  CallRefusal::None},
        GuardCase{"depth_at_bound", nestedCall(MAX_ELEMENT_DEPTH), CallRefusal::None},
        GuardCase{"depth_over_bound", nestedCall(MAX_ELEMENT_DEPTH + 1), CallRefusal::TooDeep},
        GuardCase{"depth_70000", nestedCall(70000), CallRefusal::TooDeep},
        // An empty-element tag opens nothing; a quoted "/>" or '>' ends no tag.
        GuardCase{"empty_elements_at_bound", nestedCall(MAX_ELEMENT_DEPTH - 1, "<b/><b x='1' />"),
                  CallRefusal::None},
        GuardCase{"quoted_slash_gt_is_no_empty_tag", nestedCall(MAX_ELEMENT_DEPTH + 1, "", "<a x=\"/>\">"),
                  CallRefusal::TooDeep},
        GuardCase{"mixed_quotes_hide_no_slash_gt", nestedCall(MAX_ELEMENT_DEPTH + 1, "", "<a y=\"'\" x='/>'>"),
                  CallRefusal::TooDeep},
        GuardCase{"many_siblings", callWithValue(repeat("<a></a>", 20000)), CallRefusal::None},
        // End tags without a start tag must not lend depth to later ones.
        GuardCase{"stray_end_tags", repeat("</a>", 1000) + nestedCall(MAX_ELEMENT_DEPTH + 1),
                  CallRefusal::TooDeep},
        GuardCase{"unterminated_tag", "<methodCall><a x=\"" + nestedCall(300), CallRefusal::None},
        // The parser reads these as UTF-16; a byte-wise look would miss the
        // declaration.
        GuardCase{"utf16le_doctype", "\xff\xfe" + utf16(LAUGHS, false), CallRefusal::DocumentType},
        GuardCase{"utf16be_doctype", utf16(LAUGHS, true), CallRefusal::DocumentType},
        GuardCase{"utf16le_too_deep", utf16(nestedCall(MAX_ELEMENT_DEPTH + 1), false), CallRefusal::TooDeep},
        GuardCase{"utf16be_too_deep", "\xfe\xff" + utf16(nestedCall(MAX_ELEMENT_DEPTH + 1), true),
                  CallRefusal::TooDeep},
        GuardCase{"utf16le_at_bound", utf16(nestedCall(MAX_ELEMENT_DEPTH), false), CallRefusal::None},
        GuardCase{"utf16be_at_bound", utf16(nestedCall(MAX_ELEMENT_DEPTH), true), CallRefusal::None},
        // An 8-bit reading ends at a NUL byte, where the parser stops.
        GuardCase{"doctype_before_nul", std::string("<!DOCTYPE x>\0<x/>", 17), CallRefusal::DocumentType},
        GuardCase{"doctype_after_nul", std::string("<x>\0<!DOCTYPE x></x>", 20), CallRefusal::None},
        // The parser reads UTF-16 in one byte order only: the one of the
        // byte-order mark or the first bytes, until a declaration names one.
        GuardCase{"utf16le_string_swapped_doctype", "\xff\xfe" + utf16(swappedDoctypeCall(), false), CallRefusal::None},
        GuardCase{"utf16le_no_mark_string_swapped_doctype", utf16(swappedDoctypeCall(), false), CallRefusal::None},
        GuardCase{"utf16be_string_swapped_doctype", "\xfe\xff" + utf16(swappedDoctypeCall(), true), CallRefusal::None},
        GuardCase{"utf16be_no_mark_string_swapped_doctype", utf16(swappedDoctypeCall(), true), CallRefusal::None},
        GuardCase{"utf16le_blank_first_doctype", utf16(" " + LAUGHS, false), CallRefusal::DocumentType},
        GuardCase{"utf16le_declared_be_doctype",
                  utf16(declaration("UTF-16BE"), false) + utf16(withoutDeclaration(LAUGHS), true),
                  CallRefusal::DocumentType},
        GuardCase{"utf16le_mark_declared_be_too_deep",
                  "\xff\xfe" + utf16(declaration("utf-16be"), false) +
                      utf16(withoutDeclaration(nestedCall(MAX_ELEMENT_DEPTH + 1)), true),
                  CallRefusal::TooDeep},
        GuardCase{"utf16be_declared_le_string_swapped_doctype",
                  utf16(declaration("UTF-16LE"), true) + utf16(swappedDoctypeCall().substr(21), false),
                  CallRefusal::None},
        GuardCase{"utf16le_declared_utf16_keeps_order",
                  utf16(declaration("UTF-16") + withoutDeclaration(LAUGHS), false),
                  CallRefusal::DocumentType},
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
        GuardCase{"i8_quoted_gt_in_tag", callWithValue("<i8 a='>'>x</i8 >"), CallRefusal::BadI8},
        GuardCase{"i8_in_struct",
                  callWithValue("<struct><member><name>n</name><value><i8>+</i8></value></member></struct>"),
                  CallRefusal::BadI8},
        GuardCase{"i8_utf16le", "\xff\xfe" + utf16(callWithValue("<i8>x</i8>"), false), CallRefusal::BadI8},
        GuardCase{"i8_utf16le_non_ascii", utf16(wideCallWith("<i8>@</i8>", u"\u0665"), false),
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
        GuardCase{"i8_in_comment_and_cdata",
                  callWithValue("<!-- <i8>x</i8> --><string><![CDATA[<i8>x</i8>]]></string>"),
                  CallRefusal::None},
        GuardCase{"other_names", callWithValue("<I8>x</I8><i88>x</i88><ex:i8x>x</ex:i8x><x:i8>x</x:i8>"),
                  CallRefusal::None}),
    [](const testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

// `levels` nested values: arrays (or structs) around a string.
xmlrpc_c::value nestedValue(int levels, bool structs) {
  if (levels == 1) return xmlrpc_c::value_string("leaf");
  const xmlrpc_c::value inner = nestedValue(levels - 1, structs);
  if (structs) return xmlrpc_c::value_struct(std::map<std::string, xmlrpc_c::value>{{"m", inner}});
  return xmlrpc_c::value_array(std::vector<xmlrpc_c::value>{inner});
}

// The calls with the deepest values that the library itself accepts pass.
TEST(CheckCallXmlTest, PassesTheDeepestCallsTheLibraryAccepts) {
  for (bool structs : {false, true}) {
    xmlrpc_c::paramList params;
    params.add(nestedValue(64, structs));
    std::string callXml;
    xmlrpc_c::xml::generateCall("echo", params, &callXml);
    EXPECT_EQ(checkCallXml(callXml.data(), callXml.size()), CallRefusal::None) << structs;

    std::string methodName;
    xmlrpc_c::paramList parsed;
    EXPECT_NO_THROW(xmlrpc_c::xml::parseCall(callXml, &methodName, &parsed)) << structs;
  }
}

struct RefusalCase {
  const char* name;
  std::string body;
  const char* textPart;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class RefuseCallXmlTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefuseCallXmlTest, AnswersWithParseFaultNamingTheReason) {
  const RefusalCase& c = GetParam();
  std::string response;
  ASSERT_TRUE(refuseCallXml(c.body.data(), c.body.size(), &response));
  xmlrpc_c::rpcOutcome outcome;
  xmlrpc_c::xml::parseResponse(response, &outcome);
  ASSERT_FALSE(outcome.succeeded());
  EXPECT_EQ(outcome.getFault().getCode(), xmlrpc_c::fault::CODE_PARSE);
  EXPECT_EQ(outcome.getFault().getCode(), -503);
  EXPECT_NE(outcome.getFault().getDescription().find(c.textPart), std::string::npos)
      << outcome.getFault().getDescription();
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefuseCallXmlTest,
                         testing::Values(RefusalCase{"doctype", LAUGHS, "document type declaration (<!DOCTYPE)"},
                                         RefusalCase{"too_deep", nestedCall(3000), "nest deeper than 256 levels"},
                                         RefusalCase{"bad_i8", callWithValue("<ex:i8>1e5</ex:i8>"),
                                                     "an <i8> or <ex:i8> element holds something other than a "
                                                     "64-bit integer"}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(RefuseCallXmlTest, LeavesAcceptedBodyAndResponseAlone) {
  const std::string body = callWithValue("<string>hi</string>");
  std::string response = "untouched";
  EXPECT_FALSE(refuseCallXml(body.data(), body.size(), &response));
  EXPECT_EQ(response, "untouched");
}

}  // namespace
