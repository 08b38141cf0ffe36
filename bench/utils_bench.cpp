// Decrypter and ReadOnlyFile, each beside the plain operation that bounds it:
// decrypt() against memcpy into a fresh string, and read() of a page-cached
// file, plain and scrambled, against read(2) into a buffer of the file's size.
//
// Flags: --decrypt_mib=N (default 64), --file_mib=N (default 256).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/size_flag.h"
#include "tests/support/temp_dir.h"
#include "utils/decrypter.h"
#include "utils/file.h"

namespace {

std::string g_decrypt_input;
std::size_t g_file_size = 0;
std::string g_plain_path;
std::string g_scrambled_path;

// `size` bytes of every value, from a fixed xorshift sequence.
std::string patternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

void setBytes(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_MemcpyToFreshString(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy(g_decrypt_input.data(), g_decrypt_input.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, g_decrypt_input.size());
}
BENCHMARK(BM_MemcpyToFreshString)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Decrypt(benchmark::State& state) {
  for (auto _ : state) {
    std::string plain = Decrypter().decrypt(g_decrypt_input);
    benchmark::DoNotOptimize(plain.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, g_decrypt_input.size());
}
BENCHMARK(BM_Decrypt)->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole file with open, fstat and read(2) into one buffer of its size.
std::unique_ptr<char[]> readWithSyscalls(const std::string& path, std::size_t* size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error("open " + path + ": " + std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    throw std::runtime_error("fstat " + path + ": " + std::strerror(errno));
  }
  const std::size_t expected = static_cast<std::size_t>(info.st_size);
  std::unique_ptr<char[]> buffer(new char[expected]);
  std::size_t filled = 0;
  while (filled < expected) {
    const ssize_t n = ::read(fd, buffer.get() + filled, expected - filled);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  *size = filled;
  return buffer;
}

void BM_ReadSyscall(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t size = 0;
    std::unique_ptr<char[]> content = readWithSyscalls(g_plain_path, &size);
    if (size != g_file_size) {
      state.SkipWithError("read(2) returned a short file");
      break;
    }
    benchmark::DoNotOptimize(content.get());
    benchmark::ClobberMemory();
  }
  setBytes(state, g_file_size);
}
BENCHMARK(BM_ReadSyscall)->UseRealTime()->Unit(benchmark::kMillisecond);

void readOnlyFile(benchmark::State& state, const std::string& path, bool encrypted) {
  const ReadOnlyFile file(path, encrypted);
  for (auto _ : state) {
    std::string content = file.read();
    if (content.size() != g_file_size) {
      state.SkipWithError("ReadOnlyFile::read returned a short file");
      break;
    }
    benchmark::DoNotOptimize(content.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, g_file_size);
}

void BM_ReadOnlyFilePlain(benchmark::State& state) { readOnlyFile(state, g_plain_path, false); }
BENCHMARK(BM_ReadOnlyFilePlain)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReadOnlyFileScrambled(benchmark::State& state) {
  readOnlyFile(state, g_scrambled_path, true);
}
BENCHMARK(BM_ReadOnlyFileScrambled)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::size_t decrypt_bytes = takeSizeFlag(&argc, argv, "decrypt_mib", 64);
    const std::size_t file_bytes = takeSizeFlag(&argc, argv, "file_mib", 256);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 2;
    }

    g_decrypt_input = patternBytes(decrypt_bytes);

    // The files stay in the page cache after they are written; the checks
    // below read them once more before any timing.
    TempDir dir;
    g_file_size = file_bytes;
    {
      const std::string plain = patternBytes(file_bytes);
      g_plain_path = dir.write("plain.txt", plain);
      g_scrambled_path = dir.write("scrambled.txt", Decrypter().decrypt(plain));
      // A figure for a read that returns the wrong bytes would be no figure.
      if (Decrypter().decrypt(std::string(1, '\0')) != "\xc2" ||
          ReadOnlyFile(g_plain_path, false).read() != plain ||
          ReadOnlyFile(g_scrambled_path, true).read() != plain) {
        std::cerr << "utils_bench: decrypt or read returned other bytes than expected\n";
        return 1;
      }
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } catch (const std::exception& e) {
    std::cerr << "utils_bench: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
