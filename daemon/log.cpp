#include "daemon/log.h"

#include <ctime>
#include <fstream>
#include <iostream>

std::string Log::logFileName;

namespace {

// The entry cannot be kept in the file; stderr is the only place left, and
// without the message a supervisor's capture would show nothing useful.
void fallBack(const char* notice, const std::string& fileName, const std::string& message) {
  std::cerr << notice << fileName << '\n' << message << '\n';
}

}  // namespace

void Log::setLogFile(const std::string& fileName) { logFileName = fileName; }

void Log::log(const std::string& message) {
  std::ofstream file(logFileName, std::ios_base::out | std::ios_base::app);
  if (!file.is_open()) {
    fallBack("logFile not open (log)\n", logFileName, message);
    return;
  }
  std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  const char* stamp = local != nullptr ? std::asctime(local) : nullptr;
  if (stamp == nullptr) {
    // An entry without its time would break the two-line form.
    file.setstate(std::ios_base::failbit);
  } else {
    file << stamp << "   ";
    file.write(message.data(), static_cast<std::streamsize>(message.size()));
    file << '\n';
    file.flush();
  }
  // A full disk shows only here: the data sat in the stream's buffer until
  // the flush, and close() reports what the flush could not.
  file.close();
  if (file.fail()) fallBack("logFile not written (log)\n", logFileName, message);
}
