#include "daemon/log.h"

#include <ctime>
#include <fstream>
#include <iostream>

std::string Log::logFileName;

void Log::setLogFile(const std::string& fileName) { logFileName = fileName; }

void Log::log(const std::string& message) {
  std::ofstream file(logFileName, std::ios_base::out | std::ios_base::app);
  if (!file.is_open()) {
    // The entry cannot be kept in the file; stderr is the only place left,
    // and without the message a supervisor's capture would show nothing useful.
    std::cerr << "logFile not open (log)\n" << logFileName << '\n' << message << '\n';
    return;
  }
  std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  const char* stamp = local != nullptr ? std::asctime(local) : nullptr;
  if (stamp == nullptr) {
    return;  // An entry without its time would break the two-line form.
  }
  file << stamp << "   ";
  file.write(message.data(), static_cast<std::streamsize>(message.size()));
  file << '\n';
  file.flush();
}
