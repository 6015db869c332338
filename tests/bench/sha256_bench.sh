#!/usr/bin/env bash
# Hashes one file of random bytes (1 GiB by default) with the launcher's Sha256File under
# Wine, with sha256sum and with openssl, in the same run, and prints each one's best time of
# three and its speed relative to them. The digests must all agree.
#   tests/bench/sha256_bench.sh [build folder] [size in MiB]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
mib="${2:-1024}"
command -v openssl >/dev/null || { echo "openssl is missing (scripts/setup installs it)"; exit 1; }
[ -x "$build/tests/sha256_bench.exe" ] || { echo "build first: $build/tests/sha256_bench.exe"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
file="$work/random.bin"
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$file"
cat "$file" >/dev/null  # every tool reads from the page cache

best_of_three() {  # prints "digest seconds"
  local best="" digest="" start end t
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    digest=$("$@" | grep -oE '[0-9a-f]{64}' | head -n 1)
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$digest $best"
}

read -r sum_digest sum_time < <(best_of_three sha256sum "$file")
read -r ssl_digest ssl_time < <(best_of_three openssl dgst -sha256 "$file")

# The launcher's figures come from inside the Windows program (Wine's start-up is not timed).
windows_file="$(WINEPREFIX="$build/wine/prefix" WINEDEBUG=-all winepath -w "$file" 2>/dev/null)"
"$root/scripts/wine-run" "$build" "$build/tests/sha256_bench.exe" "$windows_file" 3 >"$work/launcher.txt"

bytes=$((mib * 1024 * 1024))
printf '%-24s %-10s %-10s %-12s %-12s %s\n' tool seconds MB/s "vs sha256sum" "vs openssl" digest
row() {  # name digest seconds; the ratios are times relative to the other tools'
  awk -v n="$1" -v d="$2" -v t="$3" -v bytes="$bytes" -v s="$sum_time" -v o="$ssl_time" \
    'BEGIN { printf "%-24s %-10.3f %-10.0f %-12.2f %-12.2f %s\n", n, t, bytes / t / 1e6, t / s, t / o, d }'
}
row sha256sum "$sum_digest" "$sum_time"
row "openssl dgst -sha256" "$ssl_digest" "$ssl_time"
status=0
grep -m1 '^extensions:' "$work/launcher.txt"
while IFS=$'\t' read -r name digest seconds _; do
  row "$name" "$digest" "$seconds"
  [ "$digest" = "$sum_digest" ] || { echo "MISMATCH: $name gives $digest"; status=1; }
done < <(grep -v '^extensions:' "$work/launcher.txt")
[ "$ssl_digest" = "$sum_digest" ] || { echo "MISMATCH: openssl gives $ssl_digest"; status=1; }
(cd /proc && grep -m1 'model name' cpuinfo) || true
exit $status
