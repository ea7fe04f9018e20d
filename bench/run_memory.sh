#!/usr/bin/env bash
# Memory benchmark: generates an iPod volume with a 50,000-track iTunesDB once, then RUNS
# times each measures
#  - the peak memory of read_device reading it (maximum resident set size; target: at
#    most 100 MiB), and
#  - the peak memory of the program's window (the real MainWindow offscreen, through
#    window_stall --ipod) after choosing that volume, reading it, comparing it with a
#    library of 1,000 tracks and showing it in the grid (VmHWM; target: at most 180 MiB),
# and on a second iPod of 50,000 tracks (no playlists, files of 1 kB)
#  - the peak memory of transfer_device copying all of it into a fresh folder (maximum
#    resident set size of the whole process; target: at most 150 MiB).
# Prints min/median/max of each with its target, and the machine load before and after.
# Usage: bench/run_memory.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
runs="${2:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$build/gen_itunesdb" "$work/itunesdb" 50000 >/dev/null
(cd "$build" && "$build/gen_itunesdb" "$work/files" 50000 0 >/dev/null &&
  "$build/gen_mediafiles" "$work/files" 1000 >/dev/null 2>&1)  # they find their fixtures from there
"$build/read_device" "$work/itunesdb" >/dev/null  # warm the file cache

# min/median/max of the KiB numbers on stdin, in MiB
spread() { sort -n | awk '{ v[NR] = $1 / 1024 } END { printf "%.1f/%.1f/%.1f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

echo "load: $(cat /proc/loadavg)"
reader=() window=() transfer=()
for _ in $(seq "$runs"); do
  out="$( { /usr/bin/time -v "$build/read_device" "$work/itunesdb" >/dev/null; } 2>&1 )"
  reader+=("$(awk -F': ' '/Maximum resident set size/ {print $2}' <<<"$out")")
  line="$("$build/window_stall" --ipod "$work/itunesdb" --tracks 1000 2>/dev/null | grep '^items=')"
  window+=("$(sed -E 's/.*window_peak_kib=([0-9]+).*/\1/' <<<"$line")")
  rm -rf "$work/target" && mkdir "$work/target"
  /usr/bin/time -v -o "$work/time.txt" "$build/transfer_device" "$work/files" --to "$work/target" >/dev/null 2>&1
  transfer+=("$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")")
done
echo "read_device itunesdb_50000 peak_mib=$(printf '%s\n' "${reader[@]}" | spread) (min/median/max; target 100)"
echo "window itunesdb_50000 window_peak_mib=$(printf '%s\n' "${window[@]}" | spread) (min/median/max; target 180)"
echo "transfer_device folder_50000 peak_mib=$(printf '%s\n' "${transfer[@]}" | spread) (min/median/max; target 150)"
echo "load: $(cat /proc/loadavg)"
