#!/usr/bin/env bash
# Copy floor benchmark: times the whole transfer_device process (start-up, device read,
# copy, exit; every deliberate pause slept) copying a generated iPod into a folder tree,
# against `cp -r` of the device's iPod_Control/Music on the same disk. The two run in
# turn, ROUNDS pairs (default 5) after one warm-up of each, each into a fresh target,
# the file cache warm. Ratios are taken pair by pair (transfer / cp) and printed as
# min/median/max. Devices: 20,000 files of 8 kB (target 2.0 or less) and 60 files of
# 20 MB (target 1.1 or less). For scale, `cp -r` of the folder tree the transfer makes
# (its folders and files, no database, no temporaries) is timed against the same `cp -r` too.
# Usage: bench/run_copy_floor.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
rounds="${2:-5}"
work="$(mktemp -d "${TMPDIR:-/tmp}/run_copy_floor.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$build"  # the generators find their fixtures from here

# Whole-process seconds of one command, its output dropped.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
}

# min/median/max of the numbers on stdin
spread() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f %.3f %.3f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

fresh() { rm -rf "$work/target"; sync; }

# run NAME SIZE COUNT TARGET_RATIO
run() {
  local name="$1" size="$2" count="$3" goal="$4" dev="$work/$1"
  "$build/gen_itunesdb" "$dev" "$count" 0 >/dev/null
  "$build/gen_mediafiles" "$dev" "$size" >/dev/null 2>&1
  mkdir "$work/tree"
  "$build/transfer_device" "$dev" --to "$work/tree" >/dev/null 2>&1
  local tr=() cp=() ratio=() floor=() t c f
  for round in $(seq 0 "$rounds"); do  # round 0 warms the file cache and is not counted
    for side in tr cp tree; do
      if (( round % 2 == 1 )); then case $side in tr) side=cp ;; cp) side=tr ;; esac; fi  # alternated
      fresh
      if [[ $side == tr ]]; then
        mkdir "$work/target"
        t="$(seconds "$build/transfer_device" "$dev" --to "$work/target")"
      elif [[ $side == cp ]]; then
        c="$(seconds cp -r "$dev/iPod_Control/Music" "$work/target")"
      else
        f="$(seconds cp -r "$work/tree" "$work/target")"
      fi
    done
    (( round == 0 )) && continue
    tr+=("$t") cp+=("$c")
    ratio+=("$(awk -v a="$t" -v b="$c" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')")
    floor+=("$(awk -v a="$f" -v b="$c" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')")
  done
  fresh
  rm -rf "$work/tree"
  read -r tmin tmed tmax <<<"$(printf '%s\n' "${tr[@]}" | spread)"
  read -r cmin cmed cmax <<<"$(printf '%s\n' "${cp[@]}" | spread)"
  read -r rmin rmed rmax <<<"$(printf '%s\n' "${ratio[@]}" | spread)"
  echo "$name transfer_s=$tmin/$tmed/$tmax cp_s=$cmin/$cmed/$cmax (min/median/max of $rounds)"
  echo "$name ratio_min=$rmin ratio_median=$rmed ratio_max=$rmax (target $goal or less)"
  read -r fmin fmed fmax <<<"$(printf '%s\n' "${floor[@]}" | spread)"
  echo "$name tree_floor_ratio_min=$fmin tree_floor_ratio_median=$fmed tree_floor_ratio_max=$fmax (cp -r of the transfer's folder tree against cp -r of Music)"
  rm -rf "$dev"
}

echo "load: $(cat /proc/loadavg)"
run small_files 8000 20000 2.0
run large_files 20000000 60 1.1
echo "load: $(cat /proc/loadavg)"
