#!/usr/bin/env bash
# Copy onto a FUSE folder: times the whole transfer_device process copying a generated iPod
# into a bindfs folder (each copy synced by itself there, and again under its name, before it
# counts) against `cp -r` of the device's iPod_Control/Music into the same bindfs folder
# followed by `sync` of every copied file (what keeping each copy on the drive costs any
# program there: cp makes each file under its name, so one sync keeps both). The two run
# in turn, ROUNDS pairs (default 5) after one warm-up of each, each into a fresh target, the
# file cache warm; ratios are taken pair by pair (transfer / cp) and printed as
# min/median/max. Devices: 2,000 files of 8 kB and 20 files of 20 MB. The bindfs folder
# shows a folder of the work folder, mounted in a mount table of this script's own
# (it runs itself again under `unshare -m` when needed; root, bindfs).
# Usage: bench/run_copy_fuse.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
if [[ "${FL_COPY_FUSE_PRIVATE:-}" != 1 ]]; then
  FL_COPY_FUSE_PRIVATE=1 exec unshare -m --propagation private "$0" "$@"
fi
build="$(cd "${1:-build}" && pwd)"
rounds="${2:-5}"
work="$(mktemp -d "${TMPDIR:-/tmp}/run_copy_fuse.XXXXXX")"
mkdir "$work/backing" "$work/fuse"
bindfs "$work/backing" "$work/fuse"
trap 'umount "$work/fuse" 2>/dev/null || umount -l "$work/fuse"; rm -rf "$work"' EXIT
cd "$build"  # the generators find their fixtures from here
echo "mounted: $(grep " $work/fuse " /proc/self/mounts)"

seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
}

# cp -r FROM TO, then every copied file synced (fsync each, through the FUSE folder).
cp_synced() { cp -r "$1" "$2" && find "$2" -type f -exec sync {} +; }

spread() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f %.3f %.3f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

fresh() { rm -rf "$work/fuse/target"; sync; }

# run NAME SIZE COUNT
run() {
  local name="$1" size="$2" count="$3" dev="$work/$1"
  "$build/gen_itunesdb" "$dev" "$count" 0 >/dev/null
  "$build/gen_mediafiles" "$dev" "$size" >/dev/null 2>&1
  local tr=() cp=() ratio=() t c
  for round in $(seq 0 "$rounds"); do  # round 0 warms the file cache and is not counted
    for side in tr cp; do
      if (( round % 2 == 1 )); then case $side in tr) side=cp ;; cp) side=tr ;; esac; fi  # alternated
      fresh
      if [[ $side == tr ]]; then
        mkdir "$work/fuse/target"
        t="$(seconds "$build/transfer_device" "$dev" --to "$work/fuse/target")"
      else
        c="$(seconds cp_synced "$dev/iPod_Control/Music" "$work/fuse/target")"
      fi
    done
    (( round == 0 )) && continue
    tr+=("$t") cp+=("$c")
    ratio+=("$(awk -v a="$t" -v b="$c" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')")
  done
  # The last transfer's own account: every item copied.
  fresh
  mkdir "$work/fuse/target"
  echo "$name $("$build/transfer_device" "$dev" --to "$work/fuse/target" 2>/dev/null | tail -1)"
  fresh
  read -r tmin tmed tmax <<<"$(printf '%s\n' "${tr[@]}" | spread)"
  read -r cmin cmed cmax <<<"$(printf '%s\n' "${cp[@]}" | spread)"
  read -r rmin rmed rmax <<<"$(printf '%s\n' "${ratio[@]}" | spread)"
  echo "$name transfer_s=$tmin/$tmed/$tmax cp_sync_each_s=$cmin/$cmed/$cmax (min/median/max of $rounds)"
  echo "$name ratio_min=$rmin ratio_median=$rmed ratio_max=$rmax (transfer_device / cp -r and sync of each file, bindfs)"
  rm -rf "$dev"
}

echo "load: $(cat /proc/loadavg)"
run small_files 8000 2000
run large_files 20000000 20
echo "load: $(cat /proc/loadavg)"
