// What the bridge to the host's programs adds to a call, run by hand under Wine with the host
// side running (scripts/test starts it only for ctest):
//   python3 tests/host/host_side.py --run-root build --www build/wine/www --state /tmp/hs --run-id bench &
//   set -a; . /tmp/hs/ready; set +a
//   scripts/wine-run build build/tests/bridge_bench.exe [calls]
// Printed, as the median of the calls (20 by default): a plain Windows child (the test helper
// ending at once), the bridged git --version, git --version started on the host directly, and
// what the bridge adds (bridged, less the plain child and the host's own call).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "environment.h"
#include "host_programs.h"
#include "run_capture.h"
#include "test_support.h"

using Clock = std::chrono::steady_clock;

namespace {

template <typename Call>
double MedianMs(int calls, Call call) {
  std::vector<double> times;
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    call();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace testing_support;
  if (!HostSideRunning()) {
    fprintf(stderr, "The host side is not running (see the top of bridge_bench.cpp).\n");
    return 1;
  }
  const int calls = argc > 1 ? std::max(1, _wtoi(argv[1])) : 20;
  bool ok = false;
  const std::string helper = WideToUtf8(HelperExe().wstring());
  const double plain = MedianMs(calls, [&] { RunCapture({helper, "exit", "0"}, ok); });
  const double bridged = MedianMs(calls, [&] { RunHost({"git", "--version"}); });
  const std::string host_text = RunHost(
      {"python3", "-c",
       "import subprocess, time\n"
       "times = []\n"
       "for _ in range(" + std::to_string(calls) + "):\n"
       "    start = time.perf_counter()\n"
       "    subprocess.run(['git', '--version'], stdout=subprocess.DEVNULL)\n"
       "    times.append((time.perf_counter() - start) * 1000)\n"
       "print(sorted(times)[len(times) // 2])\n"});
  const double host = atof(host_text.c_str());
  printf("median of %d calls\n", calls);
  printf("plain Windows child:      %7.1f ms\n", plain);
  printf("bridged git --version:    %7.1f ms\n", bridged);
  printf("host git --version:       %7.1f ms\n", host);
  printf("added by the bridge:      %7.1f ms\n", bridged - plain - host);
  return 0;
}
