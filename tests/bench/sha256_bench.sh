#!/usr/bin/env bash
# Hashes one file of random bytes (1 GiB by default) with the launcher's Sha256File under
# Wine, with sha256sum and with openssl, all timed the same way: each run is one whole process,
# started from here and timed from its start to its end, and every tool is run the same number
# of times (5 by default), taking turns. Prints each one's median time and range, its speed
# and its time relative to sha256sum and openssl. The digests must all agree. The launcher's
# processes include starting a Wine process (with the wineserver already running): that cost
# alone is shown on a line of its own, measured the same way with no file to hash.
#   [WINEPREFIX=...] tests/bench/sha256_bench.sh [build folder] [size in MiB] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
mib="${2:-1024}"
runs="${3:-5}"
command -v openssl >/dev/null || { echo "openssl is missing (scripts/setup installs it)"; exit 1; }
exe="$build/tests/sha256_bench.exe"
[ -f "$exe" ] || { echo "build first: $exe"; exit 1; }

export LANG=C.UTF-8 LC_ALL=C.UTF-8 WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$build/wine/prefix}"
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
unset LANGUAGE XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
mkdir -p "$WINEPREFIX"
# One wineserver for all the runs (it ends on its own a minute after the last one), started
# before any output is piped; one that already serves the prefix is used as it is.
wineserver --persistent=60 2>/dev/null || true
wine cmd /c exit </dev/null >/dev/null 2>&1

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
file="$work/random.bin"
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$file"
cat "$file" >/dev/null  # every tool reads from the page cache
windows_file="$(winepath -w "$file" 2>/dev/null)"

engines=(best portable)
extensions="$(wine "$exe" "$windows_file" 1 none </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/^extensions: //p')"
[ "$extensions" = yes ] && engines=(best extensions portable)

# One timed whole process: appends "name seconds digest" to the results.
timed() {  # name command...
  local name="$1" start end digest
  shift
  start=$(date +%s.%N)
  digest=$("$@" </dev/null 2>/dev/null | tr -d '\r' | grep -oE '[0-9a-f]{64}' | head -n 1 || true)
  end=$(date +%s.%N)
  awk -v n="$name" -v a="$start" -v b="$end" -v d="${digest:--}" 'BEGIN { printf "%s\t%.6f\t%s\n", n, b - a, d }' \
    >>"$work/results"
}

for _ in $(seq "$runs"); do
  timed sha256sum sha256sum "$file"
  timed "openssl dgst -sha256" openssl dgst -sha256 "$file"
  for engine in "${engines[@]}"; do timed "launcher ($engine)" wine "$exe" "$windows_file" 1 "$engine"; done
  timed "wine start-up only" wine "$exe"
done

bytes=$((mib * 1024 * 1024))
# name median min max digest (the digest of the first run; a run with another digest is a mismatch)
summary() {
  awk -F'\t' -v n="$1" '
    $1 == n { k++; t[k] = $2; if (k == 1) d = $3; else if ($3 != d) bad = 1 }
    END {
      for (i = 2; i <= k; i++) { x = t[i]; for (j = i - 1; j >= 1 && t[j] > x; j--) t[j + 1] = t[j]; t[j + 1] = x }
      m = k % 2 ? t[(k + 1) / 2] : (t[k / 2] + t[k / 2 + 1]) / 2
      printf "%.6f\t%.6f\t%.6f\t%s\n", m, t[1], t[k], bad ? "MIXED" : d
    }' "$work/results"
}
IFS=$'\t' read -r sum_time _ _ sum_digest < <(summary sha256sum)
IFS=$'\t' read -r ssl_time _ _ _ < <(summary "openssl dgst -sha256")
printf '%-24s %-22s %-8s %-12s %-12s %s\n' "tool (whole process)" "median s (range)" MB/s "vs sha256sum" "vs openssl" digest
status=0
for name in sha256sum "openssl dgst -sha256" "${engines[@]/#/launcher (}" "wine start-up only"; do
  case "$name" in launcher\ \(*) name="$name)" ;; esac
  IFS=$'\t' read -r median low high digest < <(summary "$name")
  if [ "$name" = "wine start-up only" ]; then
    awk -v n="$name" -v m="$median" -v lo="$low" -v hi="$high" \
      'BEGIN { printf "%-24s %-22s\n", n, sprintf("%.3f (%.3f-%.3f)", m, lo, hi) }'
    continue
  fi
  awk -v n="$name" -v m="$median" -v lo="$low" -v hi="$high" -v d="$digest" -v bytes="$bytes" -v s="$sum_time" \
    -v o="$ssl_time" 'BEGIN { printf "%-24s %-22s %-8.0f %-12.2f %-12.2f %s\n", n,
      sprintf("%.3f (%.3f-%.3f)", m, lo, hi), bytes / m / 1e6, m / s, m / o, d }'
  [ "$digest" = "$sum_digest" ] || { echo "MISMATCH: $name gives $digest"; status=1; }
done
echo "($runs runs each, ${mib} MiB, $(nproc) cores)"
(cd /proc && grep -m1 'model name' cpuinfo) || true
exit $status
