#!/usr/bin/env bash
# Reader floor benchmark: generates a 50,000-item media library of each iOS generation
# (before 7, 7, 8 and later) and a 40,000-item iPod SQLite volume, then times read_device
# against bare_join (a plain program reading the same copy with one LEFT JOIN per table
# group) on each, the two run in turn, RUNS pairs after one warm-up of each. Prints the
# min/median/max seconds of both and the ratio of the medians (target: at most 2.5), then
# the peak memory of read_device on a 50,000-track iTunesDB (target: at most 100 MiB).
# Usage: bench/run_read_floor.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$build/gen_ios7library" "$work" 50000 >/dev/null
"$build/gen_medialibrary" "$work" ios6phone 50000 >/dev/null
"$build/gen_ipodsqlite" "$work/ipod" 40000 >/dev/null
"$build/gen_itunesdb" "$work/itunesdb" 50000 >/dev/null

seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
}

# min/median/max of the numbers on stdin
spread() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f/%.3f/%.3f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

echo "load: $(cat /proc/loadavg)"
for case in "ios6 ios6phone ios" "ios7 ios7phone ios" "ios8 ios8phone ios" "ipod ipod ipod"; do
  read -r name folder kind <<<"$case"
  dir="$work/$folder"
  "$build/read_device" "$dir" >/dev/null  # warm the file cache
  "$build/bare_join" "$kind" "$dir" >/dev/null
  reader=() bare=()
  for _ in $(seq "$runs"); do
    reader+=("$(seconds "$build/read_device" "$dir")")
    bare+=("$(seconds "$build/bare_join" "$kind" "$dir")")
  done
  r="$(printf '%s\n' "${reader[@]}" | spread)"
  b="$(printf '%s\n' "${bare[@]}" | spread)"
  awk -v n="$name" -v r="$r" -v b="$b" 'BEGIN {
    split(r, x, "/"); split(b, y, "/");
    printf "%s read_device_s=%s bare_join_s=%s ratio=%.2f (target 2.5)\n", n, r, b, (y[2] > 0 ? x[2] / y[2] : 0) }'
done

out="$( { /usr/bin/time -v "$build/read_device" "$work/itunesdb"; } 2>&1 )"
peak="$(awk -F': ' '/Maximum resident set size/ {print $2}' <<<"$out")"
awk -v k="$peak" 'BEGIN { printf "itunesdb_50000 peak_mib=%.1f (target 100)\n", k / 1024 }'
echo "load: $(cat /proc/loadavg)"
