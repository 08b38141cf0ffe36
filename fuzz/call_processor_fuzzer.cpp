// Fuzz target: a call body taken as the daemon takes it, in process and
// without HTTP: the request guard first, then the registry's processCall
// with the daemon's methods registered.
//
// Every body must yield a response that the library parses back, either a
// result or a fault. A refused body yields the parse fault (-503). A body
// that parses as a call of echo yields its one string argument back, or a
// fault when it has other parameters, and echo traces exactly one line.
#include <fcntl.h>
#include <unistd.h>
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/registry.hpp>
#include <xmlrpc-c/xml.hpp>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "daemon/daemon_server.h"
#include "daemon/request_guard.h"
#include "fuzz/check.h"
#include "tests/support/daemon_registry.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string TRACE_LINE = "\"echo\" called.\n";

// Standard output, file descriptor 1, goes to a file of its own for the
// whole run: the methods' trace lines would only be noise on a terminal,
// and each run looks at what it wrote, by whatever route it came.
class CapturedStdout {
 public:
  CapturedStdout() {
    const int fd = ::open(dir.file("stdout").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    FUZZ_CHECK(fd >= 0 && ::dup2(fd, STDOUT_FILENO) == STDOUT_FILENO);
    ::close(fd);
  }

  void clear() {
    flush();
    FUZZ_CHECK(::ftruncate(STDOUT_FILENO, 0) == 0 && ::lseek(STDOUT_FILENO, 0, SEEK_SET) == 0);
  }

  // What was written since clear().
  std::string text() {
    flush();
    const off_t size = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    FUZZ_CHECK(size >= 0);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    FUZZ_CHECK(::pread(STDOUT_FILENO, &bytes[0], bytes.size(), 0) == size);
    return bytes;
  }

 private:
  static void flush() {
    std::cout.flush();
    std::fflush(stdout);
  }

  TempDir dir;
};

CapturedStdout& capturedStdout() {
  static CapturedStdout captured;
  return captured;
}

// True when `text` is `TRACE_LINE` repeated; `lines` is set to how often.
bool onlyTraceLines(const std::string& text, std::size_t* lines) {
  *lines = 0;
  for (std::size_t at = 0; at < text.size(); at += TRACE_LINE.size()) {
    if (text.compare(at, TRACE_LINE.size(), TRACE_LINE) != 0) return false;
    ++*lines;
  }
  return true;
}

// The call as the library reads it, when it reads as a call of echo.
bool parsesAsEchoCall(const std::string& callXml, xmlrpc_c::paramList* params) {
  std::string methodName;
  try {
    xmlrpc_c::xml::parseCall(callXml, &methodName, params);
  } catch (const std::exception&) {
    return false;
  }
  return methodName == EchoMethod::name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  capturedStdout();
  daemonRegistry();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* body = reinterpret_cast<const char*>(data);
  capturedStdout().clear();

  std::string responseXml;
  const bool refused = refuseCallXml(body, size, &responseXml);
  if (!refused) daemonRegistry().processCall(std::string(body, size), &responseXml);

  xmlrpc_c::rpcOutcome outcome;
  xmlrpc_c::xml::parseResponse(responseXml, &outcome);
  std::size_t traceLines = 0;
  FUZZ_CHECK(onlyTraceLines(capturedStdout().text(), &traceLines));

  if (refused) {
    FUZZ_CHECK(!outcome.succeeded());
    FUZZ_CHECK(outcome.getFault().getCode() == xmlrpc_c::fault::CODE_PARSE);
    FUZZ_CHECK(traceLines == 0);
    return 0;
  }
  xmlrpc_c::paramList params;
  if (parsesAsEchoCall(std::string(body, size), &params)) {
    FUZZ_CHECK(traceLines == 1);
    const bool oneString = params.size() == 1 && params[0].type() == xmlrpc_c::value::TYPE_STRING;
    FUZZ_CHECK(outcome.succeeded() == oneString);
    if (oneString) {
      const xmlrpc_c::value result = outcome.getResult();
      FUZZ_CHECK(result.type() == xmlrpc_c::value::TYPE_STRING);
      FUZZ_CHECK(static_cast<std::string>(xmlrpc_c::value_string(result)) == params.getString(0));
    }
  }
  return 0;
}
