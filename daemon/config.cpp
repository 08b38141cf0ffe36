/*
 * Reads a JSON configuration file into a RapidJSON document and answers typed lookups by key; it
 * also builds a document in memory and writes it back as compact JSON. Load parses through a
 * buffered file stream and rejects any root that is not an object. Each getter goes through
 * member(), which throws for a missing key, then checks the value's type before reading it.
 * Save::add hands each value to put(), which removes a member of the same key before appending.
 * save() looks for non-finite doubles before opening the file, and logs every failure instead of
 * throwing.
 */
#include "daemon/config.h"

#include <rapidjson/filereadstream.h>
#include <rapidjson/filewritestream.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "daemon/log.h"
#include "daemon/precise_parse.h"

namespace Config {

namespace {

// Closes the file on every way out of the constructor, exceptions included.
struct FileCloser {
  std::FILE* file;
  ~FileCloser() { std::fclose(file); }
};

// Both buffers are local arrays in Load's constructor and in save(), so each of those calls needs
// 64 KiB of stack.
constexpr std::size_t kReadBufferSize = 65536;
constexpr std::size_t kWriteBufferSize = 65536;

}  // namespace

Load::Load(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    throw std::runtime_error("Could not open file \"" + path + "\"");
  }
  {
    // The closer lives only in this block, so the file is closed before the root check below, and
    // also when parsePrecisely throws.
    FileCloser closer{file};
    char buffer[kReadBufferSize];
    rapidjson::FileReadStream stream(file, buffer, sizeof buffer);
    parsePrecisely(stream, &document);
  }
  if (!document.IsObject()) {
    throw std::runtime_error("Config is not object");
  }
}

const rapidjson::Value& Load::member(const std::string& key) const {
  auto it = document.FindMember(key.c_str());
  if (it == document.MemberEnd()) {
    throw std::runtime_error("Key \"" + key + "\" does not exist");
  }
  return it->value;
}

int Load::getInt(std::string key) const {
  const rapidjson::Value& value = member(key);
  if (!value.IsInt()) {
    throw std::runtime_error("Value \"" + key + "\" is not int");
  }
  return value.GetInt();
}

double Load::getDouble(std::string key) const {
  const rapidjson::Value& value = member(key);
  if (!value.IsDouble()) {
    throw std::runtime_error("Value \"" + key + "\" is not double");
  }
  return value.GetDouble();
}

bool Load::getBool(std::string key) const {
  const rapidjson::Value& value = member(key);
  if (!value.IsBool()) {
    throw std::runtime_error("Value \"" + key + "\" is not bool");
  }
  return value.GetBool();
}

std::string Load::getString(std::string key) const {
  const rapidjson::Value& value = member(key);
  if (!value.IsString()) {
    throw std::runtime_error("Value \"" + key + "\" is not string");
  }
  return std::string(value.GetString());
}

template <>
void Save::add<std::string>(const std::string& key, const std::string& value) {
  rapidjson::Value json(value.c_str(), document.GetAllocator());
  put(key, json);
}

void Save::put(const std::string& key, rapidjson::Value& value) {
  // RemoveMember and AddMember need the name as a JSON value, so the key is copied into the
  // document's allocator here.
  rapidjson::Value name(key.c_str(), document.GetAllocator());
  // Keys are unique, so at most one member goes.
  document.RemoveMember(name);
  // AddMember moves `value` into the document and leaves the caller's value null.
  document.AddMember(name, value, document.GetAllocator());
}

void Save::save(const std::string& path) const {
  // The writer would stop in the middle of the text at such a value; finding
  // it first keeps an existing file intact.
  for (const auto& member : document.GetObject()) {
    if (member.value.IsDouble() && !std::isfinite(member.value.GetDouble())) {
      Log::log("Value \"" + std::string(member.name.GetString(), member.name.GetStringLength()) +
               "\" is not a finite number");
      return;
    }
  }

  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    Log::log("Could not open file \"" + path + "\"");
    return;
  }
  bool written = false;
  try {
    char buffer[kWriteBufferSize];
    rapidjson::FileWriteStream stream(file, buffer, sizeof buffer);
    rapidjson::Writer<rapidjson::FileWriteStream> writer(stream);
    // The stream drops fwrite's result, but the error indicator remembers a
    // short write. What stdio still buffers is checked by fclose below.
    written = document.Accept(writer) && std::ferror(file) == 0;
  } catch (const std::exception& e) {
    // An std::exception is logged and ends save() with the file closed; any other exception closes
    // the file and is rethrown.
    std::fclose(file);
    Log::log(e.what());
    return;
  } catch (...) {
    std::fclose(file);
    throw;
  }
  // fclose flushes the bytes stdio still buffers, so a write that fails only at this last step
  // still sets `closed` to false.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    Log::log("Could not write file \"" + path + "\"");
  }
}

}  // namespace Config
