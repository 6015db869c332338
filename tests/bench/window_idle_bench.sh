#!/usr/bin/env bash
# Runs window_idle_bench.exe in rounds: in every round the minimal SDL window (the peer) and
# then each page, one process each, one after the other, on the X display and in the Wine
# prefix of the caller (WINEPREFIX, else the build folder's). Prints every round, then per page
# the median and range of its CPU share and of its excess over the peer of the same round (the
# machine's load changes between rounds; a page and its peer see about the same), and the
# median working set.
#   DISPLAY=:N [WINEPREFIX=...] tests/bench/window_idle_bench.sh [build folder] [rounds] [seconds] [warm-up] [pages...]
# Defaults: ./build, 5 rounds of 20 s after a 10 s warm-up, pages wizard manager failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
rounds="${2:-5}"
seconds="${3:-20}"
warm_up="${4:-10}"
shift $(($# < 4 ? $# : 4))
pages=("$@")
[ ${#pages[@]} -gt 0 ] || pages=(wizard manager failure)
exe="$build/tests/window_idle_bench.exe"
[ -f "$exe" ] || { echo "build first: $exe"; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "no X display: start one (Xvfb :N -screen 0 1280x1024x24) and set DISPLAY"; exit 1; }

export LANG=C.UTF-8 LC_ALL=C.UTF-8 WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$build/wine/prefix}"
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
unset LANGUAGE XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
wine cmd /c exit </dev/null >/dev/null 2>&1  # the prefix and its wineserver are up before the first round

results="$(mktemp)"
trap 'rm -f "$results"' EXIT
for round in $(seq "$rounds"); do
  for page in peer "${pages[@]}"; do
    line="$(wine "$exe" "$page" "$seconds" "$warm_up" </dev/null 2>/dev/null | tr -d '\r' | grep -E "^$page	" || true)"
    [ -n "$line" ] || line="$page	nan	nan	nan"
    printf '%s\t%s\n' "$round" "$line" | tee -a "$results"
  done
done

echo
printf '%-10s %-22s %-22s %s\n' page "CPU % of one core" "minus the peer" "working set MB (peak)"
for page in peer "${pages[@]}"; do
  awk -F'\t' -v page="$page" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    function span(a, n,   i, lo, hi) {
      lo = hi = a[1]; for (i = 2; i <= n; i++) { if (a[i] < lo) lo = a[i]; if (a[i] > hi) hi = a[i] }
      return sprintf("%.2f-%.2f", lo, hi)
    }
    $2 == "peer" { peer[$1] = $3 }
    $2 == page && $3 != "nan" {
      n++; cpu[n] = $3; ws[n] = $4; pk[n] = $5
      if ($1 in peer && peer[$1] != "nan") { m++; excess[m] = $3 - peer[$1] }
    }
    END {
      if (!n) { printf "%-10s no figures\n", page; exit }
      c = sprintf("%.2f (%s)", median(cpu, n), span(cpu, n))
      r = m ? sprintf("%.2f (%s)", median(excess, m), span(excess, m)) : "-"
      printf "%-10s %-22s %-22s %.0f (%.0f)\n", page, c, r, median(ws, n), median(pk, n)
    }' "$results"
done
echo "($rounds rounds, $seconds s each after a $warm_up s warm-up; $(nproc) cores; renderer: ${SDL_RENDER_DRIVER:-default})"
