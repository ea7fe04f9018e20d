#!/usr/bin/env bash
# Copy floor benchmark: times the whole transfer_device process (start-up, device read,
# copy, exit; every deliberate pause slept) copying a generated iPod into a folder tree,
# against `cp -r` of the device's iPod_Control/Music on the same disk followed by `sync -f`
# of the target (the transfer writes its copies out onto the drive before it counts them,
# so the floor does too; so do the other `cp -r` floors below). The two run in
# turn, ROUNDS pairs (default 5) after one warm-up of each, each into a fresh target,
# the file cache warm. Ratios are taken pair by pair (transfer / cp) and printed as
# min/median/max. Devices: 20,000 files of 8 kB (target 2.0 or less) and 60 files of
# 20 MB (target 1.1 or less). For scale, `cp -r` of the folder tree the transfer makes
# (its folders and files, no database, no temporaries) is timed against the same `cp -r` too.
# Then songs of one name: 40 songs titled alike on one album against 40 of different titles
# (gen_medialibrary phones, files of 8 kB, the same alternated rounds; target 2.0 or less);
# and a 100,000-item phone (gen_medialibrary, 4,635 of its songs alike in groups of up to
# 283 on an album each, files of 1 kB), one transfer against `cp -r` of its Music folder.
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

# cp -r FROM TO, then the target's file system synced: what a copy kept on the drive costs.
cp_synced() { cp -r "$1" "$2" && sync -f "$2"; }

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
        c="$(seconds cp_synced "$dev/iPod_Control/Music" "$work/target")"
      else
        f="$(seconds cp_synced "$work/tree" "$work/target")"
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

# same_names ROUNDS: transfer_device of 40 same-named songs against 40 of different titles.
same_names() {
  "$build/gen_medialibrary" "$work" same 40 0 0 20240611 40 >/dev/null
  "$build/gen_medialibrary" "$work" different 40 0 0 20240611 0 >/dev/null
  "$build/gen_mediafiles" "$work/same" 8000 >/dev/null 2>&1
  "$build/gen_mediafiles" "$work/different" 8000 >/dev/null 2>&1
  local same=() different=() ratio=() s d
  for round in $(seq 0 "$rounds"); do
    for side in same different; do
      if (( round % 2 == 1 )); then case $side in same) side=different ;; different) side=same ;; esac; fi
      fresh
      mkdir "$work/target"
      if [[ $side == same ]]; then s="$(seconds "$build/transfer_device" "$work/same" --to "$work/target")"
      else d="$(seconds "$build/transfer_device" "$work/different" --to "$work/target")"; fi
    done
    (( round == 0 )) && continue
    same+=("$s") different+=("$d")
    ratio+=("$(awk -v a="$s" -v b="$d" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')")
  done
  fresh
  read -r smin smed smax <<<"$(printf '%s\n' "${same[@]}" | spread)"
  read -r dmin dmed dmax <<<"$(printf '%s\n' "${different[@]}" | spread)"
  read -r rmin rmed rmax <<<"$(printf '%s\n' "${ratio[@]}" | spread)"
  echo "same_names same_s=$smin/$smed/$smax different_s=$dmin/$dmed/$dmax (min/median/max of $rounds)"
  echo "same_names ratio_min=$rmin ratio_median=$rmed ratio_max=$rmax (target 2.0 or less)"
  rm -rf "$work/same" "$work/different"
}

# phone_100k: one transfer of a 100,000-item phone against cp -r of its Music folder.
phone_100k() {
  "$build/gen_medialibrary" "$work" phone 100000 1000 0 20240611 4635 >/dev/null
  "$build/gen_mediafiles" "$work/phone" 1000 >/dev/null 2>&1
  cp -r "$work/phone/afc/iTunes_Control/Music" "$work/warm" && rm -rf "$work/warm"  # warm the file cache
  fresh
  mkdir "$work/target"
  local start end t c line
  start=$(date +%s%N)
  line="$("$build/transfer_device" "$work/phone" --to "$work/target" 2>/dev/null | tail -1)"
  end=$(date +%s%N)
  t="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')"
  fresh
  c="$(seconds cp_synced "$work/phone/afc/iTunes_Control/Music" "$work/target")"
  fresh
  echo "phone_100k $line"
  echo "phone_100k transfer_s=$t cp_s=$c ratio=$(awk -v a="$t" -v b="$c" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')"
  rm -rf "$work/phone"
}

echo "load: $(cat /proc/loadavg)"
run small_files 8000 20000 2.0
run large_files 20000000 60 1.1
same_names
phone_100k
echo "load: $(cat /proc/loadavg)"
