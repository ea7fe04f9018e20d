#!/usr/bin/env bash
# Reader benchmark: generates iPod volumes with 10,000 and 50,000 tracks, once with 500
# playlists and once with none, reads each with read_device and prints the median time
# of five reads, the peak memory of one more and the ratio of the 50,000 to the 10,000
# time (about 5 or less is linear). Both generated files carry about 50,000 playlist
# entries whatever their track count, so the ratio with playlists mixes a part that
# grows with the tracks and one that does not; the ratio without shows the track part.
# Usage: bench/run_readers.sh [BUILD_DIR]
set -euo pipefail
build="${1:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

median_seconds() {
  for _ in 1 2 3 4 5; do
    "$build/read_device" "$1" | sed -E 's/.*seconds=([0-9.]+).*/\1/'
  done | sort -n | sed -n 3p
}

for playlists in 500 0; do
  declare -A secs=()
  for n in 10000 50000; do
    volume="$work/v$n-$playlists"
    "$build/gen_itunesdb" "$volume" "$n" "$playlists" >/dev/null
    "$build/read_device" "$volume" >/dev/null  # warm the file cache
    out="$( { /usr/bin/time -v "$build/read_device" "$volume"; } 2>&1 )"
    line="$(grep '^items=' <<<"$out" | sed -E 's/ seconds=[0-9.]+//')"
    peak="$(awk -F': ' '/Maximum resident set size/ {print $2}' <<<"$out")"
    secs[$n]="$(median_seconds "$volume")"
    echo "tracks=$n $line median_seconds=${secs[$n]} peak_kb=$peak"
  done
  awk -v a="${secs[10000]}" -v b="${secs[50000]}" -v p="$playlists" \
    'BEGIN { printf "ratio_50k_to_10k=%.2f with %d playlists (linear: 5)\n", (a > 0 ? b / a : 0), p }'
  unset secs
done
