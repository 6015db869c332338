// Sha256File on one file, run by hand through sha256_bench.sh, which times it as a whole
// process beside sha256sum and openssl on the same file:
//   scripts/wine-run <build> <build>/tests/sha256_bench.exe FILE [runs] [engine]
// engine is best, extensions or portable (all three when left out; extensions only where the
// processor has them). Prints a line "extensions: yes|no", then one line per engine: its
// name, the digest, the best time of the runs in seconds measured inside the process, and the
// speed in MB/s (1e6 bytes). Without a file it only prints its usage: what starting the
// process costs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "environment.h"
#include "sha256.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sha256_bench FILE [runs] [best|extensions|portable]\n");
    return 2;
  }
  const std::filesystem::path file = argv[1];
  const int runs = argc > 2 ? std::max(1, _wtoi(argv[2])) : 3;
  const std::string only = argc > 3 ? WideToUtf8(argv[3]) : "";
  std::error_code ec;
  const double bytes = static_cast<double>(std::filesystem::file_size(file, ec));
  if (ec) {
    std::fprintf(stderr, "can't read %s\n", WideToUtf8(file.native()).c_str());
    return 1;
  }
  struct Engine {
    const char* key;
    const char* name;
    Sha256Engine engine;
  };
  const Engine engines[] = {{"best", "launcher (best)", Sha256Engine::Best},
                            {"extensions", "launcher (extensions)", Sha256Engine::Extensions},
                            {"portable", "launcher (portable)", Sha256Engine::Portable}};
  std::printf("extensions: %s\n", Sha256HasExtensions() ? "yes" : "no");
  for (const auto& e : engines) {
    if (!only.empty() && only != e.key) continue;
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
