// Config: reading and writing of the daemon's JSON configuration documents.
//
// A configuration document is a JSON object; each root member is one entry,
// its name the key. Keys are compared byte for byte; where a key occurs more
// than once, the first occurrence is the one read.
#ifndef KELVO_DAEMON_CONFIG_H_
#define KELVO_DAEMON_CONFIG_H_

#include <rapidjson/document.h>

#include <string>
#include <type_traits>

namespace Config {

// Load: a parsed configuration file, answering typed questions by key.
//
// Immutable after construction, so const calls may run from several threads.
class Load {
 public:
  // Reads and parses the file at `path`. Throws std::runtime_error
  // "Could not open file \"<path>\"" when it does not open, and
  // "Config is not object" when its content is not one JSON object: also
  // when a real lies beyond the range of a double (its nearest double is
  // infinite; one nearest to zero loads as a signed zero), and when objects
  // and arrays nest deeper than 512 levels (MAX_JSON_NESTING in
  // daemon/precise_parse.h), the root counting as one.
  explicit Load(const std::string& path);

  // Each getter returns the first member named `key` (compared up to the
  // key's first NUL). Throws std::runtime_error "Key \"<key>\" does not exist"
  // when there is none, and "Value \"<key>\" is not <type>" when its value
  // is of another type; no getter converts between types. Integers outside
  // the signed 32-bit range are neither int nor double. A real reads as the
  // double nearest to its literal, so every double that Save writes reads
  // back as itself.
  int getInt(std::string key) const;
  double getDouble(std::string key) const;
  bool getBool(std::string key) const;
  // The string up to its first NUL character, as a new string.
  std::string getString(std::string key) const;

 private:
  const rapidjson::Value& member(const std::string& key) const;

  rapidjson::Document document;
};

// Save: a configuration document built in memory, member by member, and
// written to a file as compact JSON that Load reads back.
//
// Keys and string values are copied up to their first NUL, so the caller's
// strings may go once add() returns. Keys are unique: adding a present key
// removes the old member, which moves the last member into its place, and
// appends the new one at the end.
//
// Not thread-safe: add() changes the document and save() writes to the Log,
// which takes no lock. Use one object from one thread at a time.
class Save {
 public:
  // Starts with an empty object.
  Save() : document(rapidjson::kObjectType) {}

  // Adds the member `key` with `value`, replacing a member of that key
  // whatever its type. T is std::string, int, double or bool, and nothing
  // else: any other type, string literals and unsigned numbers included, is
  // refused at compile time rather than converted into a surprising type,
  // so write add(key, std::string("text")). A double is stored unchecked,
  // NaN and infinities included (save() refuses those).
  template <typename T>
  void add(const std::string& key, const T& value);

  // Replaces the whole content of the file at `path` (created if missing)
  // with the document's text, written in place. The caller is never told of
  // a failure; each one becomes a single Log entry instead:
  //  - the first member holding a NaN or infinite double, for which JSON has
  //    no form: "Value \"<key>\" is not a finite number". Checked before the
  //    file is opened, so an existing file keeps its content.
  //  - the file does not open for writing: "Could not open file \"<path>\"";
  //    nothing is touched.
  //  - a write, flush or close fails: "Could not write file \"<path>\""; the
  //    file may then hold a truncated text.
  //  - an std::exception while writing: its what(), the file closed.
  // The document is unchanged either way.
  void save(const std::string& path) const;

 private:
  // Removes the member named `key` (up to its first NUL), if any, then
  // appends `key` with `value`, which it takes over.
  void put(const std::string& key, rapidjson::Value& value);

  rapidjson::Document document;
};

template <typename T>
void Save::add(const std::string& key, const T& value) {
  static_assert(std::is_same<T, int>::value || std::is_same<T, double>::value ||
                    std::is_same<T, bool>::value,
                "Config::Save::add takes std::string, int, double or bool");
  rapidjson::Value json(value);
  put(key, json);
}

template <>
void Save::add<std::string>(const std::string& key, const std::string& value);

}  // namespace Config

#endif  // KELVO_DAEMON_CONFIG_H_
