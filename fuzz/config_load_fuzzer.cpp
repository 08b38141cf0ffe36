// Fuzz target: Config::Load from file bytes, then every getter on every
// root member.
//
// The same bytes are parsed in memory beside it: the load must succeed
// exactly when they are one JSON object within the loader's bounds (no real
// beyond the range of a double, no nesting deeper than its limit), and each
// getter must return the
// first member of its key or throw the message that member calls for; a
// real must come back as the double nearest to its literal.
#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "daemon/config.h"
#include "daemon/precise_parse.h"
#include "fuzz/check.h"
#include "fuzz/first_member.h"
#include "fuzz/json_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::size_t kReadBuffer = 65536;

template <typename T>
bool same(const T& a, const T& b) {
  return a == b;
}

bool same(double a, double b) { return sameBits(a, b); }

// Calls `get` and checks that it returns what `expected` returns for the
// first member of `key`, or throws: "does not exist" without such a
// member, "is not <type>" when `accepts` refuses its value.
template <typename Get, typename Accepts, typename Expected>
void checkGetter(const rapidjson::Document& document, const std::string& key, const char* type, Get get,
                 Accepts accepts, Expected expected) {
  const rapidjson::Value* value = firstMember(document.GetObject(), key);
  std::string failure;
  if (value == nullptr) {
    failure = "Key \"" + key + "\" does not exist";
  } else if (!accepts(*value)) {
    failure = "Value \"" + key + "\" is not " + type;
  }
  try {
    const auto got = get(key);
    FUZZ_CHECK(failure.empty());
    const auto want = expected(*value);
    FUZZ_CHECK(same(got, want));
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(!failure.empty() && hasMessage(e, failure));
  }
}

// The double nearest to the literal of the first member of `key` in
// `literals`, a parse that kept numbers as their text; strtod rounds
// correctly.
double nearestDouble(const rapidjson::Document& literals, const std::string& key) {
  const rapidjson::Value* literal = firstMember(literals.GetObject(), key);
  FUZZ_CHECK(literal != nullptr && literal->IsString());
  return std::strtod(std::string(literal->GetString(), literal->GetStringLength()).c_str(), nullptr);
}

void checkKey(const Config::Load& config, const rapidjson::Document& document,
              const rapidjson::Document& literals, const std::string& key) {
  checkGetter(
      document, key, "int", [&](const std::string& k) { return config.getInt(k); },
      [](const rapidjson::Value& v) { return v.IsInt(); }, [](const rapidjson::Value& v) { return v.GetInt(); });
  checkGetter(
      document, key, "double", [&](const std::string& k) { return config.getDouble(k); },
      [](const rapidjson::Value& v) { return v.IsDouble(); },
      [&](const rapidjson::Value&) { return nearestDouble(literals, key); });
  checkGetter(
      document, key, "bool", [&](const std::string& k) { return config.getBool(k); },
      [](const rapidjson::Value& v) { return v.IsBool(); }, [](const rapidjson::Value& v) { return v.GetBool(); });
  checkGetter(
      document, key, "string", [&](const std::string& k) { return config.getString(k); },
      [](const rapidjson::Value& v) { return v.IsString(); },
      [](const rapidjson::Value& v) { return std::string(v.GetString()); });
}

// Whether a valid text stays within what the loader takes beyond the JSON
// grammar: no number whose nearest double is infinite, and objects and
// arrays nested at most MAX_JSON_NESTING deep.
class LoaderBounds : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, LoaderBounds> {
 public:
  static bool hold(const std::string& text) {
    LoaderBounds bounds;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(text.data(), text.size());
    reader.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag>(stream, bounds);
    return bounds.held;
  }

  bool RawNumber(const char* literal, rapidjson::SizeType length, bool) {
    held = held && !std::isinf(std::strtod(std::string(literal, length).c_str(), nullptr));
    return true;
  }
  bool StartObject() { return enter(); }
  bool StartArray() { return enter(); }
  bool EndObject(rapidjson::SizeType) { return leave(); }
  bool EndArray(rapidjson::SizeType) { return leave(); }

 private:
  bool enter() {
    held = held && ++depth <= MAX_JSON_NESTING;
    return true;
  }
  bool leave() {
    --depth;
    return true;
  }

  std::size_t depth = 0;
  bool held = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TempDir dir;
  std::string text(reinterpret_cast<const char*>(data), size);
  // Inputs stay far below the loader's 64 KiB read buffer. Leading white
  // space changes no JSON text's meaning, so an input that starts with a
  // blank gets enough of it to make the buffer refill within its first
  // 256 bytes, at a place that the input's second byte picks.
  if (size >= 2 && data[0] == ' ') text.insert(0, kReadBuffer - data[1], ' ');
  const std::string path = dir.write("config.json", text);

  rapidjson::Document expected;
  parseJsonBytes(&expected, text.data(), text.size());
  const bool isObject = !expected.HasParseError() && expected.IsObject() && LoaderBounds::hold(text);
  rapidjson::Document literals;
  parseJsonBytes<rapidjson::kParseNumbersAsStringsFlag>(&literals, text.data(), text.size());

  try {
    const Config::Load config(path);
    FUZZ_CHECK(isObject);
    checkKey(config, expected, literals, "");
    for (const auto& member : expected.GetObject()) {
      checkKey(config, expected, literals, std::string(member.name.GetString(), member.name.GetStringLength()));
    }
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(!isObject && hasMessage(e, "Config is not object"));
  }
  return 0;
}
