// Config: reading and writing of the daemon's JSON configuration documents.
//
// A configuration document is a JSON object; each root member is one entry,
// its name the key. Keys are compared byte for byte; where a key occurs more
// than once, the first occurrence is the one read.
#ifndef KELVO_DAEMON_CONFIG_H_
#define KELVO_DAEMON_CONFIG_H_

#include <rapidjson/document.h>

#include <string>

namespace Config {

// Load: a parsed configuration file, answering typed questions by key.
//
// Immutable after construction, so const calls may run from several threads.
class Load {
 public:
  // Reads and parses the file at `path`. Throws std::runtime_error
  // "Could not open file \"<path>\"" when it does not open, and
  // "Config is not object" when its content is not one JSON object.
  explicit Load(const std::string& path);

  // Each getter returns the first member named `key` (compared up to the
  // key's first NUL). Throws std::runtime_error "Key \"<key>\" does not exist"
  // when there is none, and "Value \"<key>\" is not <type>" when its value
  // is of another type; no getter converts between types. Integers outside
  // the signed 32-bit range are neither int nor double.
  int getInt(std::string key) const;
  double getDouble(std::string key) const;
  bool getBool(std::string key) const;
  // The string up to its first NUL character, as a new string.
  std::string getString(std::string key) const;

 private:
  const rapidjson::Value& member(const std::string& key) const;

  rapidjson::Document document;
};

}  // namespace Config

#endif  // KELVO_DAEMON_CONFIG_H_
