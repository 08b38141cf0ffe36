// Config::Load of a large configuration file, against RapidJSON parsing the
// same bytes from memory with the same (default) flags: what reading through
// a file stream costs on top of the parse itself.
//
// Flag: --config_mib=N (default 16), the size of the generated file.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "bench/size_flag.h"
#include "daemon/config.h"
#include "tests/support/temp_dir.h"

namespace {

std::string g_path;
std::string g_text;

// A flat configuration object of at least `bytes` bytes whose members cycle
// through what configurations hold: integers, reals, booleans, strings with
// escapes, six-number arrays and small nested objects.
std::string makeConfig(std::size_t bytes) {
  std::string text = "{\"daemon_server_port\":40405";
  text.reserve(bytes + 256);
  char member[256];
  for (unsigned i = 0; text.size() < bytes; ++i) {
    int n = 0;
    switch (i % 6) {
      case 0:
        n = std::snprintf(member, sizeof member, ",\"entry_%u\":%d", i,
                          static_cast<int>((i * 2654435761u) >> 1) - 1000000000);
        break;
      case 1:
        n = std::snprintf(member, sizeof member, ",\"entry_%u\":%.9g", i, i * 0.001953125 - 7.5);
        break;
      case 2:
        n = std::snprintf(member, sizeof member, ",\"entry_%u\":%s", i, i % 4 ? "true" : "false");
        break;
      case 3:
        n = std::snprintf(member, sizeof member,
                          ",\"entry_%u\":\"value of entry %u: \\\"quoted\\\" caf\\u00e9\"", i, i);
        break;
      case 4:
        n = std::snprintf(member, sizeof member,
                          ",\"entry_%u\":[%.4f,%.4f,%.4f,%d,%d,%d]", i, i * 0.25, -i * 0.5,
                          i * 0.125, static_cast<int>(i % 360), -180, 90);
        break;
      default:
        n = std::snprintf(member, sizeof member,
                          ",\"entry_%u\":{\"enabled\":%s,\"level\":%u}", i,
                          i % 3 ? "true" : "false", i % 10);
        break;
    }
    text.append(member, static_cast<std::size_t>(n));
  }
  text += "}\n";
  return text;
}

void BM_ConfigLoad(benchmark::State& state) {
  for (auto _ : state) {
    Config::Load config(g_path);
    benchmark::DoNotOptimize(&config);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(g_text.size()));
}
BENCHMARK(BM_ConfigLoad)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RapidJsonParseInMemory(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(g_text.data(), g_text.size());
    if (!document.IsObject()) {
      state.SkipWithError("in-memory parse did not give an object");
      break;
    }
    benchmark::DoNotOptimize(&document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(g_text.size()));
}
BENCHMARK(BM_RapidJsonParseInMemory)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::size_t bytes = takeSizeFlag(&argc, argv, "config_mib", 16);
    TempDir dir;
    g_text = makeConfig(bytes);
    g_path = dir.write("config.json", g_text);

    // A benchmark of a load that reads the wrong thing would be no figure.
    Config::Load check(g_path);
    if (check.getInt("daemon_server_port") != 40405 ||
        check.getString("entry_3") != "value of entry 3: \"quoted\" caf\xc3\xa9") {
      std::cerr << "config_bench: Config::Load read the generated file wrongly\n";
      return 1;
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } catch (const std::exception& e) {
    std::cerr << "config_bench: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
