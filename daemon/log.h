// Log: the daemon's process-wide log file.
//
// Each entry is the local time as asctime() prints it (one line), then three
// spaces, the message and a line feed. Every call opens, appends, flushes and
// closes the file, so an entry is on disk when log() returns and a log file
// that becomes writable later is used from the next call on.
//
// Not thread-safe: there is no lock, and localtime()/asctime() share static
// storage. Use it from one thread at a time (the daemon logs only from its
// main thread).
#ifndef KELVO_DAEMON_LOG_H_
#define KELVO_DAEMON_LOG_H_

#include <string>

class Log {
 public:
  Log() = delete;

  // Makes later entries go to `fileName`. Neither opens nor tests the file.
  static void setLogFile(const std::string& fileName);

  // Appends one entry for `message`. Never throws for I/O trouble, and never
  // loses the message: when the file cannot be opened, standard error gets
  // "logFile not open (log)\n", the file name, "\n", the message and "\n";
  // when it opens but the entry cannot be written, flushed or closed (a full
  // disk), the same with "logFile not written (log)\n". The file may then
  // hold part of the entry.
  static void log(const std::string& message);

 private:
  static std::string logFileName;
};

#endif  // KELVO_DAEMON_LOG_H_
