// Every value type that the library parses, crossed with malformed contents,
// each call taken as the daemon takes it (the request guard, then the
// registry) in a child process, on a thread with a connection thread's
// stack. The library is not instrumented for coverage, so a fuzzer is not
// led into its fault paths; these tables walk them all on every run. No
// child may end by a signal (or, in a sanitizer build, by the sanitizer's
// report), and every answer must be an XML-RPC response.
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/registry.hpp>
#include <xmlrpc-c/xml.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "daemon/daemon_server.h"
#include "daemon/request_guard.h"
#include "support/case_name.h"
#include "support/daemon_registry.h"

namespace {

const std::string DECLARATION = "<?xml version=\"1.0\"?>";
const std::string CALL_OPEN = "<methodCall><methodName>echo</methodName><params><param>";
const std::string CALL_HEAD = DECLARATION + CALL_OPEN;
const std::string CALL_TAIL = "</param></params></methodCall>";

// Where a content goes: a call is `before` + content + `after`.
struct Shape {
  const char* name;
  std::string before;
  std::string after;
};

std::ostream& operator<<(std::ostream& out, const Shape& shape) { return out << shape.name; }

// The content of a typed value, the one parameter of an echo call.
Shape typed(const char* name) {
  return Shape{name, CALL_HEAD + "<value><" + name + ">", std::string("</") + name + "></value>" + CALL_TAIL};
}

// The content between `open` and `close`, as the one parameter of an echo call.
Shape inParam(const char* name, const std::string& open, const std::string& close) {
  return Shape{name, CALL_HEAD + open, close + CALL_TAIL};
}

const std::string MULTICALL_HEAD =
    "<?xml version=\"1.0\"?><methodCall><methodName>system.multicall</methodName><params><param><value>"
    "<array><data><value><struct><member><name>methodName</name><value>echo</value></member>"
    "<member><name>params</name><value><array><data><value>";
const std::string MULTICALL_TAIL =
    "</value></data></array></value></member></struct></value></data></array></value></param></params></methodCall>";

const std::vector<Shape> SHAPES = {
    typed("int"), typed("i4"), typed("i1"), typed("i2"), typed("ex:i1"), typed("ex:i2"), typed("i8"),
    typed("ex:i8"), typed("boolean"), typed("double"), typed("dateTime.iso8601"), typed("base64"),
    typed("nil"), typed("ex:nil"), typed("string"),
    inParam("value", "<value>", "</value>"),
    inParam("struct", "<value><struct>", "</struct></value>"),
    inParam("member", "<value><struct><member>", "</member></struct></value>"),
    inParam("name", "<value><struct><member><name>", "</name><value>1</value></member></struct></value>"),
    inParam("array", "<value><array>", "</array></value>"),
    inParam("data", "<value><array><data>", "</data></array></value>"),
    inParam("param", "", ""),
    Shape{"methodName", "<?xml version=\"1.0\"?><methodCall><methodName>", "</methodName><params/></methodCall>"},
    Shape{"params", "<?xml version=\"1.0\"?><methodCall><methodName>echo</methodName><params>",
          "</params></methodCall>"},
    Shape{"methodCall", "<?xml version=\"1.0\"?><methodCall>", "</methodCall>"},
    Shape{"multicall_value", MULTICALL_HEAD, MULTICALL_TAIL},
};

const std::vector<std::string> CONTENTS = {
    // Empty, blank, sign alone, junk.
    "", " ", "\t\r\n", " 5", "5 ", "5\r", "+", "-", "+-5", "x", "12a", "0x10", "1.5", "1e5", ".", "1..2",
    "nan", "inf", "true", "%s%n%s", "\xc3\xa9", "\xff\xfe",
    // Out of range for int, for i8, for double.
    "2147483648", "-2147483649", "9223372036854775807", "9223372036854775808", "-9223372036854775809",
    "99999999999999999999999999999999", std::string(5000, '9'), std::string(5000, '0') + "1", "1e400",
    "-1e400", "1e-400",
    // Entity-encoded, CDATA-wrapped, with a comment or processing instruction.
    "&#53;", "&#x35;&#x30;", "&#32;5", "5&#32;", "&#13;5", "&lt;", "5&amp;", "<![CDATA[x]]>", "<![CDATA[5]]>",
    "<![CDATA[]]>", "5<!-- c -->x", "<!-- c -->", "5<?pi x?>", "<?pi x?>",
    // Base64 and dateTime forms, good and bad.
    "AAAA", "A", "AA==AA", "====", "!!!!", "20230101T00:00:00", "2023-01-01T00:00:00", "99999999T99:99:99",
    "00000000T00:00:00", "20230101T00:00:00.1234567", "20230101T00:00:00Z", "20230101T",
    // Elements where text or another element was expected.
    "<x/>", "<i8>x</i8>", "<value><i8>x</i8></value>", "<value>a</value><value>b</value>",
    "<name>a</name><value><ex:i8>-</ex:i8></value>", "<member><name>a</name><value><i8>1.5</i8></value></member>",
    "<data><value><i8>x</i8></value></data>", "<param><value><i8>x</i8></value></param>",
    "<methodName>echo</methodName><params><param><value><i8>x</i8></value></param></params>",
};

// C-style escapes, so that a content reads on one line in a report.
std::string escaped(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (std::isprint(c)) {
      out += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof(code), "\\x%02x", c);
      out += code;
    }
  }
  return out.size() > 60 ? out.substr(0, 40) + "...(" + std::to_string(text.size()) + " bytes)" : out;
}

std::string describe(int status) {
  if (status == -1) return "no child process could be run";
  if (WIFSIGNALED(status)) {
    return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return "answered with no XML-RPC response";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return "could not start a thread to take the calls on";
  // A sanitizer reports on standard error and exits 1.
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

// Takes `body` as the daemon does; false when the answer is no XML-RPC
// response.
bool answerCall(const std::string& body) {
  try {
    std::string response;
    if (!refuseCallXml(body.data(), body.size(), &response)) daemonRegistry().processCall(body, &response);
    xmlrpc_c::rpcOutcome outcome;
    xmlrpc_c::xml::parseResponse(response, &outcome);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The stack of a connection thread, the one on which the daemon's guard and
// the library's parser take a call: the parser recurses per element level,
// so nesting that fits the main thread's 8 MiB can overflow it. The daemon
// hands Abyss the registry's maxStackSize() as the call handler's stack need
// (DaemonServer::serve), 128 KiB + 256 bytes for its methods, and Abyss asks
// pthread_attr_setstacksize for max(128 KiB, need + 1 KiB) + 2 KiB: 134,400
// bytes today. Measured, since the headers leave it open: a server built as
// serve() builds it, with a call handler that reads pthread_getattr_np and
// pthread_attr_setstacksize interposed, at needs from 0 to 1 MiB; and the
// running daemon's connection thread, whose stack pointer lies in a 132 KiB
// mapping above a 4 KiB guard page in /proc/<pid>/maps. What lies above the
// call on it (thread data, frames) takes about 4.5 KiB here and 5.3 KiB in
// Abyss; the 4,000-deep nesting below needs some 190 KiB.
std::size_t connectionStackSize() {
  return std::max<std::size_t>(128 * 1024, daemonRegistry().maxStackSize() + 1024) + 2 * 1024;
}

// How a child that took calls in turn ended.
struct ChildEnd {
  std::size_t lastCall;  // the index of the call it took last
  int status;            // its wait status
};

// What the child's calling thread works through.
struct CallsToTake {
  const std::vector<std::string>* bodies;
  std::size_t from;
  int pipeFd;  // where each call's index goes before the call
};

// Ends the process: 0 when every call was answered, 2 at the first that was
// not.
void* takeCalls(void* arg) {
  const auto* calls = static_cast<const CallsToTake*>(arg);
  for (std::size_t i = calls->from; i < calls->bodies->size(); ++i) {
    if (::write(calls->pipeFd, &i, sizeof(i)) != sizeof(i) || !answerCall((*calls->bodies)[i])) ::_exit(2);
  }
  ::_exit(0);
}

// Takes bodies[from], bodies[from + 1], ... in one child process, on one
// thread with a connection thread's stack, naming each call to the parent
// through a pipe before taking it. A fork per call would cost seconds in a
// sanitizer build; a child per death costs nothing while nothing dies. A
// child that answers every call exits 0.
ChildEnd takeCallsInChild(const std::vector<std::string>& bodies, std::size_t from) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return ChildEnd{from, -1};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    // Echo's trace lines would only be noise among the test's output.
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull >= 0) ::dup2(devNull, STDOUT_FILENO);
    CallsToTake calls{&bodies, from, pipeFds[1]};
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, connectionStackSize()) != 0 ||
        pthread_create(&thread, &attr, &takeCalls, &calls) != 0) {
      ::_exit(3);
    }
    pthread_join(thread, nullptr);  // never returns: takeCalls ends the process
    ::_exit(3);
  }
  ::close(pipeFds[1]);
  ChildEnd end{from, -1};
  std::size_t index = 0;
  while (pid > 0 && ::read(pipeFds[0], &index, sizeof(index)) == sizeof(index)) end.lastCall = index;
  ::close(pipeFds[0]);
  while (pid > 0 && ::waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
  }
  return end;
}

// Takes every body, a fresh child after each one that failed; returns each
// failed body's index with how its child ended.
std::vector<std::pair<std::size_t, std::string>> failedCalls(const std::vector<std::string>& bodies) {
  std::vector<std::pair<std::size_t, std::string>> failed;
  for (std::size_t from = 0; from < bodies.size();) {
    const ChildEnd end = takeCallsInChild(bodies, from);
    if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) break;
    failed.emplace_back(end.lastCall, describe(end.status));
    from = end.lastCall + 1;
  }
  return failed;
}

// A table of calls taken in child processes. The registry is built once,
// before the first fork, so that no child builds one of its own.
template <typename Param>
class CallsInChildTest : public testing::TestWithParam<Param> {
 protected:
  static void SetUpTestSuite() { daemonRegistry(); }
};

using MalformedValueTest = CallsInChildTest<Shape>;

TEST_P(MalformedValueTest, EveryCallIsAnsweredAndNoneEndsTheProcess) {
  const Shape& shape = GetParam();
  std::vector<std::string> bodies;
  for (const std::string& content : CONTENTS) bodies.push_back(shape.before + content + shape.after);
  std::string report;
  const auto failed = failedCalls(bodies);
  for (const auto& call : failed) report += "\n  \"" + escaped(CONTENTS[call.first]) + "\": " + call.second;
  EXPECT_EQ(failed.size(), 0u) << failed.size() << " of " << CONTENTS.size() << " contents failed in <"
                               << shape.name << ">:" << report;
}

// A case's name: its parameter's `name`, made a test name.
struct NameOfCase {
  template <typename Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    return caseName(info.param.name);
  }
};

INSTANTIATE_TEST_SUITE_P(Shapes, MalformedValueTest, testing::ValuesIn(SHAPES), NameOfCase());

// Markup hidden from the guard behind one character that the parser reads
// loosely: in 8-bit text a UTF-8 lead byte takes the next one to three bytes
// with it whatever they are, and in UTF-16 a surrogate takes the next unit.
// A scanner that reads one unit at a time then sees markup that the parser
// reads as text, or misses markup that the parser reads. Each row puts one
// unit directly before markup, crossed with payloads that end the process
// when the parser reads them unchecked.

enum class Encoding { Bytes, Utf16Le, Utf16Be };

// A unit and the encoding of the body around it.
struct Prefix {
  std::string name;  // the case's name
  std::string what;  // what it is, for the failure report
  Encoding encoding;
  bool byteOrderMark;
  unsigned unit;  // a byte, or a UTF-16 code unit
};

std::ostream& operator<<(std::ostream& out, const Prefix& prefix) { return out << prefix.what; }

std::vector<Prefix> prefixes() {
  struct UnitClass {
    const char* what;
    std::vector<unsigned> units;
  };
  // Both ends of a range, where a reader's class table could be off by one;
  // C3 rather than C2, the byte of the first such call found.
  const std::vector<UnitClass> bytes = {
      {"overlong 2-byte lead (C0-C1)", {0xC0, 0xC1}},
      {"2-byte lead (C2-DF)", {0xC3, 0xDF}},
      {"3-byte lead E0", {0xE0}},
      {"3-byte lead (E1-EC)", {0xE1, 0xEC}},
      {"3-byte lead ED (surrogates)", {0xED}},
      {"3-byte lead (EE-EF)", {0xEE, 0xEF}},
      {"4-byte lead F0", {0xF0}},
      {"4-byte lead (F1-F3)", {0xF1, 0xF3}},
      {"4-byte lead F4", {0xF4}},
      {"invalid lead (F5-FF)", {0xF5, 0xFF}},
      {"lone continuation (80-BF)", {0x80, 0xBF}},
      {"C0 control", {0x01, 0x1F}},
      {"NUL", {0x00}},
  };
  const std::vector<UnitClass> utf16Units = {
      {"high surrogate", {0xD800, 0xDBFF}},
      {"low surrogate", {0xDC00, 0xDFFF}},
  };
  std::vector<Prefix> all;
  char hex[8];
  for (const UnitClass& unitClass : bytes) {
    for (const unsigned unit : unitClass.units) {
      std::snprintf(hex, sizeof(hex), "%02X", unit);
      all.push_back(Prefix{std::string("byte_") + hex, std::string("byte ") + hex + ", " + unitClass.what,
                           Encoding::Bytes, false, unit});
    }
  }
  for (const Encoding encoding : {Encoding::Utf16Le, Encoding::Utf16Be}) {
    for (const bool byteOrderMark : {false, true}) {
      const bool little = encoding == Encoding::Utf16Le;
      const std::string form = std::string(little ? "UTF-16LE" : "UTF-16BE") + (byteOrderMark ? " with BOM" : "");
      const std::string name = std::string(little ? "utf16le_" : "utf16be_") + (byteOrderMark ? "bom_" : "");
      for (const UnitClass& unitClass : utf16Units) {
        for (const unsigned unit : unitClass.units) {
          std::snprintf(hex, sizeof(hex), "%04X", unit);
          all.push_back(Prefix{name + hex, std::string("unit ") + hex + ", " + unitClass.what + ", in " + form,
                               encoding, byteOrderMark, unit});
        }
      }
    }
  }
  return all;
}

// The body `before` + the prefix's unit + `after`, the ASCII text around the
// unit taken over into the prefix's encoding.
std::string encodeAround(const Prefix& prefix, const std::string& before, const std::string& after) {
  if (prefix.encoding == Encoding::Bytes) return before + static_cast<char>(prefix.unit) + after;
  const bool littleEndian = prefix.encoding == Encoding::Utf16Le;
  std::string body;
  const auto put = [&body, littleEndian](unsigned unit) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    body += littleEndian ? low : high;
    body += littleEndian ? high : low;
  };
  if (prefix.byteOrderMark) put(0xFEFF);
  for (const char c : before) put(static_cast<unsigned char>(c));
  put(prefix.unit);
  for (const char c : after) put(static_cast<unsigned char>(c));
  return body;
}

// Markup that the unit stands directly before. Inside a value, the unit
// comes after `valueOpen` and before `open`; the payload follows, then
// `close`, then </value>. Before the root element, where no text may stand,
// the unit stands directly before the "?>" of a processing instruction, and
// `prologOpen` follows: markup to a scanner that ends the instruction at
// that "?>", text of the instruction to the parser, which ends it at the
// next one.
struct Markup {
  const char* name;
  const char* valueOpen;
  const char* open;
  const char* close;
  const char* prologOpen;
};

const std::vector<Markup> MARKUPS = {
    {"<!--", "<value>", "<!-- ", " -->", "<!-- "},
    {"<?", "<value>", "<?x ", " ?>", "<?y "},
    // No "]]>" after the payload: the parser refuses it in text.
    {"<![CDATA[", "<value>", "<![CDATA[ ", "", "<![CDATA[ "},
    // The unit inside a quoted attribute value, directly before its closing
    // quote; a second quote opens after it.
    {"a quote inside a tag", "<value a=\"", "\" b='\">", "", "<y '"},
    {"<!DOCTYPE", "<value>", "<!DOCTYPE x [", "]>", "<!DOCTYPE "},
};

enum class Place { InValue, BeforeRoot };

// What ends the process when the parser reads it unchecked, and where it
// stands in the call.
struct Payload {
  const char* name;
  Place place;
  std::string text;
};

const std::vector<Payload> PAYLOADS = {
    {"a bad <i8>", Place::InValue, "<i8>x</i8>"},
    {"a DOCTYPE whose entity holds a bad <i8>", Place::BeforeRoot,
     "<!DOCTYPE methodCall [<!ENTITY e \"<i8>x</i8>\">]>"},
    // Overflows a connection thread's stack, not the main thread's.
    {"4,000-deep nesting", Place::InValue, [] {
       std::string nest;
       for (int level = 0; level < 4000; ++level) nest += "<x>";
       for (int level = 0; level < 4000; ++level) nest += "</x>";
       return nest;
     }()},
};

// The echo call with `payload` behind `markup`, and the unit before it.
// With prefix byte C3, "<!--" and the bad <i8> it is the call that first
// ended the daemon this way: <value>\xC3<!-- <i8>x</i8> --></value>.
std::string hidingCall(const Prefix& prefix, const Markup& markup, const Payload& payload) {
  if (payload.place == Place::InValue) {
    return encodeAround(prefix, CALL_HEAD + markup.valueOpen,
                        std::string(markup.open) + payload.text + markup.close + "</value>" + CALL_TAIL);
  }
  // The comment after the document type declaration ends whatever the
  // scanner thought `prologOpen` began, so that it reads the call again.
  return encodeAround(prefix, DECLARATION + "<?x ",
                      std::string("?>") + markup.prologOpen + " ?>" + payload.text + "<!-- ]]> ?> -->" +
                          CALL_OPEN + "<value>&e;</value>" + CALL_TAIL);
}

using HiddenMarkupTest = CallsInChildTest<Prefix>;

TEST_P(HiddenMarkupTest, EveryCallIsAnsweredAndNoneEndsTheProcess) {
  const Prefix& prefix = GetParam();
  std::vector<std::string> bodies;
  std::vector<std::string> rows;
  for (const Markup& markup : MARKUPS) {
    for (const Payload& payload : PAYLOADS) {
      bodies.push_back(hidingCall(prefix, markup, payload));
      const char* before = payload.place == Place::BeforeRoot ? "\"?>\" then " : "";
      rows.push_back(before + std::string(markup.name) + ", payload " + payload.name);
    }
  }
  std::string report;
  const auto failed = failedCalls(bodies);
  for (const auto& call : failed) report += "\n  " + prefix.what + " before " + rows[call.first] + ": " + call.second;
  EXPECT_EQ(failed.size(), 0u) << failed.size() << " of " << bodies.size() << " calls failed:" << report;
}

INSTANTIATE_TEST_SUITE_P(Prefixes, HiddenMarkupTest, testing::ValuesIn(prefixes()), NameOfCase());

}  // namespace
