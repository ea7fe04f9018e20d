#!/usr/bin/env bash
# Reader benchmark: generates iPod volumes with 10,000 and 50,000 tracks (500 playlists)
# and reads each with read_device, printing the time, the peak memory and the ratio of the
# two times (about 5 is linear). Usage: bench/run_readers.sh [BUILD_DIR]
set -euo pipefail
build="${1:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for n in 10000 50000; do
  "$build/gen_itunesdb" "$work/v$n" "$n" 500 >/dev/null
done

declare -A secs
for n in 10000 50000; do
  "$build/read_device" "$work/v$n" >/dev/null  # warm the file cache
  out="$( { /usr/bin/time -v "$build/read_device" "$work/v$n"; } 2>&1 )"
  line="$(grep '^items=' <<<"$out")"
  peak="$(awk -F': ' '/Maximum resident set size/ {print $2}' <<<"$out")"
  secs[$n]="$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$line")"
  echo "tracks=$n $line peak_kb=$peak"
done
awk -v a="${secs[10000]}" -v b="${secs[50000]}" 'BEGIN { printf "ratio_50k_to_10k=%.2f (linear: 5)\n", (a > 0 ? b / a : 0) }'
