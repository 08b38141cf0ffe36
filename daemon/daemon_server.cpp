#include "daemon/daemon_server.h"

#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>
#include <sys/socket.h>
#include <xmlrpc-c/abyss.h>
#include <xmlrpc-c/server_abyss.h>
#include <xmlrpc-c/server_abyss.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "daemon/log.h"
#include "daemon/request_guard.h"
#include "daemon/unread_body.h"

namespace {

const std::string URI_PATH = "/RPC2";
const unsigned int MAX_PORT = 65535;
const std::string ECHO_TRACE = "\"echo\" called.\n";

// Abyss reports failures as a text that the caller frees. Turns one into a
// std::runtime_error whose message is `context` followed by that text.
void throwIfError(const char* error, const std::string& context) {
  if (error == nullptr) return;
  const std::string message = context + error;
  std::free(const_cast<char*>(error));
  throw std::runtime_error(message);
}

void throwIfFault(xmlrpc_env* env, const std::string& context) {
  if (!env->fault_occurred) return;
  const std::string message = context + env->fault_string;
  xmlrpc_env_clean(env);
  throw std::runtime_error(message);
}

// The library's process-wide state, held while a server exists.
class AbyssLibrary {
 public:
  AbyssLibrary() {
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_server_abyss_global_init(&env);
    throwIfFault(&env, "Failed to initialize the Abyss library.  ");
    xmlrpc_env_clean(&env);
  }
  ~AbyssLibrary() { xmlrpc_server_abyss_global_term(); }
  AbyssLibrary(const AbyssLibrary&) = delete;
  AbyssLibrary& operator=(const AbyssLibrary&) = delete;
};

// A socket bound to `port` at every IPv4 address of the host.
class BoundSwitch {
 public:
  explicit BoundSwitch(unsigned int port) {
    // Above 65535 the port would wrap silently in the library's 16-bit field.
    if (port > MAX_PORT) {
      throw std::runtime_error("Port number " + std::to_string(port) +
                               " exceeds the maximum possible port number (" + std::to_string(MAX_PORT) + ")");
    }
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const char* error = nullptr;
    ChanSwitchUnixCreate2(PF_INET, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address),
                          &chanSwitch, &error);
    throwIfError(error, "Unable to create Abyss channel switch from socket address.  ");
  }
  ~BoundSwitch() { ChanSwitchDestroy(chanSwitch); }
  BoundSwitch(const BoundSwitch&) = delete;
  BoundSwitch& operator=(const BoundSwitch&) = delete;

  TChanSwitch* get() const { return chanSwitch; }

 private:
  TChanSwitch* chanSwitch = nullptr;
};

// An Abyss server on a channel switch that the caller keeps alive (Abyss
// does not take it over).
class AbyssServer {
 public:
  explicit AbyssServer(TChanSwitch* chanSwitch) {
    const char* error = nullptr;
    ServerCreateSwitch(&server, chanSwitch, &error);
    throwIfError(error, "Abyss failed to create server.  ");
  }
  ~AbyssServer() { ServerFree(&server); }
  AbyssServer(const AbyssServer&) = delete;
  AbyssServer& operator=(const AbyssServer&) = delete;

  TServer* get() { return &server; }

 private:
  TServer server;
};

// A write to a connection that the client has already closed raises
// SIGPIPE, whose default action would end the whole daemon. Ignored while
// the server exists; the previous action comes back afterwards.
class IgnoredSigpipe {
 public:
  IgnoredSigpipe() {
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof(ignore));
    sigemptyset(&ignore.sa_mask);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
  }
  ~IgnoredSigpipe() { sigaction(SIGPIPE, &previous, nullptr); }
  IgnoredSigpipe(const IgnoredSigpipe&) = delete;
  IgnoredSigpipe& operator=(const IgnoredSigpipe&) = delete;

 private:
  struct sigaction previous;
};

// Called by Abyss on a connection thread for each POST to URI_PATH, with the
// whole body. The guard decides first, so a refused body never reaches the
// parser; every other body takes the registry's own road. `arg` is the
// registry, which outlives the server.
void processCall(xmlrpc_env* env, void* arg, const char* callXml, size_t callXmlLen,
                 TSession* session, xmlrpc_mem_block** responseXmlP) {
  const auto* registry = static_cast<const xmlrpc_c::registry*>(arg);
  try {
    std::string responseXml;
    if (!refuseCallXml(callXml, callXmlLen, &responseXml)) {
      const xmlrpc_c::callInfo_abyss callInfo(session);
      registry->processCall(std::string(callXml, callXmlLen), &callInfo, &responseXml);
    }
    xmlrpc_mem_block* response = xmlrpc_mem_block_new(env, 0);
    if (env->fault_occurred) return;
    xmlrpc_mem_block_append(env, response, responseXml.data(), responseXml.size());
    if (env->fault_occurred) {
      xmlrpc_mem_block_free(response);
      return;
    }
    *responseXmlP = response;
  } catch (const std::exception& e) {
    // Nothing may unwind into the C library; Abyss answers the fault with
    // an HTTP error.
    xmlrpc_faultf(env, "%s", e.what());
  }
}

// Writes one trace line to standard output at once. The daemon is only ever
// stopped from outside, so a line left in a stream buffer would never reach
// a pipe or file; and one write(2) per line, with no stream lock held across
// it, keeps concurrent calls from queueing behind each other's output. A
// line is shorter than PIPE_BUF, so lines from several threads never mix.
// Not through stdout: the library writes a notice's text and its line feed
// in two stdio calls, and a line put into the stream between them would end
// up inside the notice. On the descriptor, it lands between notices, since
// main makes the stream line-buffered.
void traceCall(const std::string& line) {
  const char* at = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, at, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // Standard output is gone; the call goes on.
    at += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace

std::string EchoMethod::name = "echo";

DaemonServer::DaemonServer(unsigned int port) : port(port), registry(new xmlrpc_c::registry) {
  registerMethods();
}

void DaemonServer::registerMethods() {
  xmlrpc_c::methodPtr echo(new EchoMethod);
  registry->addMethod(EchoMethod::name, echo);
}

void DaemonServer::serve() {
  // Built from the library's parts rather than as one serverAbyss, whose
  // handler would hand every body to the parser unchecked. Every server
  // setting (connection limit, time-outs, body size limit) keeps the
  // library's default.
  AbyssLibrary library;
  BoundSwitch chanSwitch(port);
  AbyssServer server(chanSwitch.get());

  xmlrpc_server_abyss_handler_parms handler;
  std::memset(&handler, 0, sizeof(handler));
  handler.xml_processor = &processCall;
  handler.xml_processor_arg = registry.get();
  handler.xml_processor_max_stack = registry->maxStackSize();
  handler.uri_path = URI_PATH.c_str();
  handler.chunk_response = false;
  handler.allow_origin = nullptr;
  xmlrpc_env env;
  xmlrpc_env_init(&env);
  xmlrpc_server_abyss_set_handler3(&env, server.get(), &handler, sizeof(handler));
  throwIfFault(&env, "Failed to register the HTTP handler for XML-RPC with the Abyss HTTP server.  ");
  xmlrpc_env_clean(&env);
  // Abyss offers a request to the most recently added handler first, so this
  // one sees each request before the call handler can refuse it unread.
  addUnreadBodyDrain(server.get(), URI_PATH.c_str());
  // Any other URI path is answered "404 Not Found" (without this, Abyss
  // would serve files).
  xmlrpc_server_abyss_set_default_handler(server.get());

  const char* error = nullptr;
  ServerInit2(server.get(), &error);
  throwIfError(error, "Failed to start the Abyss server.  ");

  IgnoredSigpipe ignoredSigpipe;
  Log::log("DaemonServer started");
  ServerRun(server.get());
}

EchoMethod::EchoMethod() {
  _signature = "s:s";
  _help = "string echo(string arg)\nThis method echos the argument.";
}

void EchoMethod::execute(xmlrpc_c::paramList const& params, xmlrpc_c::value* result) {
  traceCall(ECHO_TRACE);
  params.verifyEnd(1);
  const std::string arg = params.getString(0);
  *result = xmlrpc_c::value_string(arg);
}
