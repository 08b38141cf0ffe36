// The request guard's checkCallXml against the library's own processCall of
// the same echo call, through a registry like the daemon's: what the guard
// adds to every call, set against what the library spends on it anyway. Two
// calls: the short string that the echo benchmark over HTTP sends, and a
// 64 KiB string.
//
// EchoMethod writes a trace line to standard output's descriptor on every
// call, so while processCall runs that descriptor points at /dev/null;
// Google Benchmark's console report, written between runs, keeps it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/xml.hpp>

#include "daemon/daemon_server.h"
#include "daemon/request_guard.h"
#include "tests/support/daemon_registry.h"

namespace {

// Where standard output's descriptor pointed at the start, and /dev/null.
int g_console_fd = -1;
int g_null_fd = -1;

// Points standard output's descriptor at `fd`, after flushing both streams:
// bytes buffered before land where they were meant to go. False on failure.
bool pointStdout(int fd) {
  std::cout.flush();
  std::fflush(stdout);
  int result;
  do {
    result = ::dup2(fd, STDOUT_FILENO);
  } while (result < 0 && errno == EINTR);
  return result >= 0;
}

// Standard output's descriptor goes to /dev/null while this lives, and back
// to the console after: the trace lines of the calls in between (and any
// notice the library writes meanwhile) go nowhere. ok() is false when the
// descriptor could not be moved; it is then restored anyway.
class QuietStdout {
 public:
  QuietStdout() : ok_(pointStdout(g_null_fd)) {}
  ~QuietStdout() {
    if (!pointStdout(g_console_fd)) {
      // Google Benchmark could no longer print: no report is better than a lost one.
      std::perror("guard_bench: restoring standard output");
      std::_Exit(1);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

  bool ok() const { return ok_; }

 private:
  bool ok_;
};

struct EchoCall {
  std::string name;  // the benchmarks' suffix
  std::string argument;
  std::string body;  // the call's XML, as the library writes it
};

EchoCall makeCall(const std::string& name, const std::string& argument) {
  EchoCall call{name, argument, {}};
  xmlrpc_c::paramList params;
  params.add(xmlrpc_c::value_string(argument));
  xmlrpc_c::xml::generateCall(EchoMethod::name, params, &call.body);
  return call;
}

// The echo benchmark's payload over HTTP (bench/echo.lua).
const char SHORT_TEXT[] =
    "kelvo-bench 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Lines of the short text, cut at exactly `bytes` bytes.
std::string longText(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + sizeof SHORT_TEXT);
  while (text.size() < bytes) {
    text += SHORT_TEXT;
    text += '\n';
  }
  text.resize(bytes);
  return text;
}

// Empty when the guard lets `call` through and the registry answers it with
// its argument; otherwise what went wrong. A figure for a refused call, or
// for a call the library fails, would be a figure of something else.
std::string checkCall(const EchoCall& call) {
  if (checkCallXml(call.body.data(), call.body.size()) != CallRefusal::None) {
    return "checkCallXml refuses the " + call.name + " echo call";
  }
  std::string response;
  {
    QuietStdout quiet;
    if (!quiet.ok()) return "could not send standard output to /dev/null";
    daemonRegistry().processCall(call.body, &response);
  }
  try {
    xmlrpc_c::value result;
    xmlrpc_c::xml::parseSuccessfulResponse(response, &result);
    if (std::string(xmlrpc_c::value_string(result)) == call.argument) return "";
  } catch (const std::exception& e) {
    return "processCall of the " + call.name + " echo call: " + e.what();
  }
  return "processCall of the " + call.name + " echo call answered another string";
}

void guardLoop(benchmark::State& state, const EchoCall* call) {
  for (auto _ : state) {
    CallRefusal refusal = checkCallXml(call->body.data(), call->body.size());
    benchmark::DoNotOptimize(refusal);
  }
}

void processCallLoop(benchmark::State& state, const EchoCall* call) {
  const xmlrpc_c::registry& registry = daemonRegistry();
  QuietStdout quiet;
  if (!quiet.ok()) {
    state.SkipWithError("could not send standard output to /dev/null");
    return;
  }
  for (auto _ : state) {
    std::string response;
    registry.processCall(call->body, &response);
    benchmark::DoNotOptimize(response.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 2;
    }
    g_console_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    g_null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (g_console_fd < 0 || g_null_fd < 0) {
      std::perror("guard_bench: duplicating standard output or opening /dev/null");
      return 1;
    }

    // Registered by name rather than with arguments: bench/run_bench.py
    // reads a benchmark's name up to its first '/'.
    const std::vector<EchoCall> calls = {makeCall("Short", SHORT_TEXT),
                                                makeCall("64KiB", longText(64 << 10))};
    for (const EchoCall& call : calls) {
      const std::string problem = checkCall(call);
      if (!problem.empty()) {
        std::cerr << "guard_bench: " << problem << '\n';
        return 1;
      }
      benchmark::RegisterBenchmark(("BM_CheckCallXml" + call.name).c_str(), guardLoop, &call)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("BM_ProcessCall" + call.name).c_str(), processCallLoop, &call)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } catch (const std::exception& e) {
    std::cerr << "guard_bench: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
