// Size flags of the benchmark programs ("--name=MiB"), taken out of argv
// before Google Benchmark reads its own flags.
#ifndef KELVO_BENCH_SIZE_FLAG_H_
#define KELVO_BENCH_SIZE_FLAG_H_

#include <cstddef>
#include <stdexcept>
#include <string>

// Returns the value of "--<name>=N" in bytes (N in MiB, at least 1) and
// removes the flag from argv; `fallback_mib` when the flag is absent.
// Throws std::runtime_error for a value that is not a positive integer.
inline std::size_t takeSizeFlag(int* argc, char** argv, const std::string& name,
                                std::size_t fallback_mib) {
  const std::string prefix = "--" + name + "=";
  std::size_t mib = fallback_mib;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    if (arg.compare(0, prefix.size(), prefix) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    const std::string value = arg.substr(prefix.size());
    std::size_t used = 0;
    unsigned long parsed = 0;
    try {
      parsed = std::stoul(value, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != value.size() || parsed == 0) {
      throw std::runtime_error("bad value for --" + name + ": \"" + value + "\"");
    }
    mib = parsed;
  }
  *argc = kept;
  argv[kept] = nullptr;
  return mib << 20;
}

#endif  // KELVO_BENCH_SIZE_FLAG_H_
