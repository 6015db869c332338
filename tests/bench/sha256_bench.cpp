// Sha256File on one file with each block function, run by hand through sha256_bench.sh,
// which compares the figures with sha256sum and openssl on the same file:
//   scripts/wine-run <build> <build>/tests/sha256_bench.exe FILE [runs]
// Prints one line per engine: its name, the digest, the best time of the runs in seconds and
// the speed in MB/s (1e6 bytes).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "environment.h"
#include "sha256.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sha256_bench FILE [runs]\n");
    return 2;
  }
  const std::filesystem::path file = argv[1];
  const int runs = argc > 2 ? std::max(1, _wtoi(argv[2])) : 3;
  std::error_code ec;
  const double bytes = static_cast<double>(std::filesystem::file_size(file, ec));
  if (ec) {
    std::fprintf(stderr, "can't read %s\n", WideToUtf8(file.native()).c_str());
    return 1;
  }
  struct Engine {
    const char* name;
    Sha256Engine engine;
  };
  const Engine engines[] = {{"launcher (best)", Sha256Engine::Best},
                            {"launcher (extensions)", Sha256Engine::Extensions},
                            {"launcher (portable)", Sha256Engine::Portable}};
  std::printf("extensions: %s\n", Sha256HasExtensions() ? "yes" : "no");
  for (const auto& e : engines) {
    if (e.engine == Sha256Engine::Extensions && !Sha256HasExtensions()) continue;
    double best = 1e30;
    std::string digest;
    for (int run = 0; run < runs; ++run) {
      const auto start = std::chrono::steady_clock::now();
      digest = Sha256File(file, e.engine);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%s\t%s\t%.3f\t%.0f\n", e.name, digest.c_str(), best, bytes / best / 1e6);
  }
  return 0;
}
