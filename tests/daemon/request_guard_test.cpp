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

std::string utf16(const std::string& ascii, bool bigEndian) {
  std::string out;
  for (char c : ascii) {
    out += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  }
  return out;
}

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
        GuardCase{"doctype_after_nul", std::string("<x>\0<!DOCTYPE x></x>", 20), CallRefusal::None}),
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
                                         RefusalCase{"too_deep", nestedCall(3000), "nest deeper than 256 levels"}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(RefuseCallXmlTest, LeavesAcceptedBodyAndResponseAlone) {
  const std::string body = callWithValue("<string>hi</string>");
  std::string response = "untouched";
  EXPECT_FALSE(refuseCallXml(body.data(), body.size(), &response));
  EXPECT_EQ(response, "untouched");
}

}  // namespace
