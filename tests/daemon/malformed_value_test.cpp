// Every value type that the library parses, crossed with malformed contents,
// each call taken as the daemon takes it (the request guard, then the
// registry) in a child process. The library is not instrumented
// for coverage, so a fuzzer is not led into its fault paths; this table
// walks them all on every run. No child may end by a signal (or, in a
// sanitizer build, by the sanitizer's report), and every answer must be an
// XML-RPC response.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/registry.hpp>
#include <xmlrpc-c/xml.hpp>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "daemon/daemon_server.h"
#include "daemon/request_guard.h"
#include "support/daemon_registry.h"

namespace {

const std::string CALL_HEAD = "<?xml version=\"1.0\"?><methodCall><methodName>echo</methodName><params><param>";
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

// How a child that took calls in turn ended.
struct ChildEnd {
  std::size_t lastCall;  // the index of the call it took last
  int status;            // its wait status
};

// Takes bodies[from], bodies[from + 1], ... in one child process, which
// names each call to the parent through a pipe before taking it. A fork per
// call would cost seconds in a sanitizer build; a child per death costs
// nothing while nothing dies. A child that answers every call exits 0.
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
    for (std::size_t i = from; i < bodies.size(); ++i) {
      if (::write(pipeFds[1], &i, sizeof(i)) != sizeof(i) || !answerCall(bodies[i])) ::_exit(2);
    }
    ::_exit(0);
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

class MalformedValueTest : public testing::TestWithParam<Shape> {
 protected:
  static void SetUpTestSuite() { daemonRegistry(); }
};

TEST_P(MalformedValueTest, EveryCallIsAnsweredAndNoneEndsTheProcess) {
  const Shape& shape = GetParam();
  std::vector<std::string> bodies;
  for (const std::string& content : CONTENTS) bodies.push_back(shape.before + content + shape.after);
  std::string report;
  std::size_t failures = 0;
  for (std::size_t from = 0; from < bodies.size();) {
    const ChildEnd end = takeCallsInChild(bodies, from);
    if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) break;
    ++failures;
    report += "\n  \"" + escaped(CONTENTS[end.lastCall]) + "\": " + describe(end.status);
    from = end.lastCall + 1;
  }
  EXPECT_EQ(failures, 0u) << failures << " of " << CONTENTS.size() << " contents failed in <" << shape.name
                          << ">:" << report;
}

INSTANTIATE_TEST_SUITE_P(Shapes, MalformedValueTest, testing::ValuesIn(SHAPES),
                         [](const testing::TestParamInfo<Shape>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
