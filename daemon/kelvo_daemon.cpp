// The daemon's entry point: names the log, sets HOME, reads the port from the
// configuration and serves XML-RPC on it until the process is stopped.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "daemon/config.h"
#include "daemon/daemon_server.h"
#include "daemon/log.h"

namespace {

const std::string CONFIG_FILE = "/home/ur/.Velmar/daemon/config.json";
const std::string DAEMON_LOG_FILE = "/home/ur/.Velmar/daemon/daemon.log";
const std::string HOME_DIR = "/home/ur";

const std::string PORT_KEY = "daemon_server_port";

}  // namespace

int main() {
  // First, as setvbuf must precede any output. The library writes each
  // notice to standard output in two stdio calls, its text and then its line
  // feed, while the trace lines go straight to the descriptor. Line-buffered,
  // the stream reaches the descriptor only at a line feed, in one write(2),
  // so a trace line can fall between notices but never inside one (two
  // threads' notices can still share a line).
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  Log::setLogFile(DAEMON_LOG_FILE);
  setenv("HOME", HOME_DIR.c_str(), 1);
  const char* home = std::getenv("HOME");
  Log::log("Home dir: " + std::string(home != nullptr ? home : ""));

  try {
    Config::Load config(CONFIG_FILE);
    const int port = config.getInt(PORT_KEY);
    // Port 0 would make the library listen on a random port no client knows;
    // a negative one would reach it converted to a huge unsigned number,
    // reported as such instead of as written.
    if (port <= 0) {
      const std::string written = std::to_string(port);
      throw std::runtime_error("Value \"" + PORT_KEY + "\" is not a usable port (" + written + ")");
    }
    DaemonServer server(static_cast<unsigned int>(port));
    server.serve();
  } catch (const std::exception& e) {
    Log::log(e.what());
    // A supervisor must be able to tell a failed start from a normal end.
    return 1;
  }
  return 0;
}
