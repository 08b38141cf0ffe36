#include "daemon/config.h"

#include <rapidjson/filereadstream.h>

#include <cstdio>
#include <stdexcept>

namespace Config {

namespace {

// Closes the file on every way out of the constructor, exceptions included.
struct FileCloser {
  std::FILE* file;
  ~FileCloser() { std::fclose(file); }
};

constexpr std::size_t kReadBufferSize = 65536;

}  // namespace

Load::Load(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    throw std::runtime_error("Could not open file \"" + path + "\"");
  }
  {
    FileCloser closer{file};
    char buffer[kReadBufferSize];
    rapidjson::FileReadStream stream(file, buffer, sizeof buffer);
    document.ParseStream(stream);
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

}  // namespace Config
