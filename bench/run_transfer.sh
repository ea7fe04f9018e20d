#!/usr/bin/env bash
# Transfer benchmark: copies a generated iPod's media files into a folder tree with
# transfer_device and compares the throughput with `cp -r` of the same files on the same
# disk (target: 0.9 or more); then transfers a 50,000-item iPod of small files and prints
# its peak memory (target: 150 MiB or less).
# Usage: bench/run_transfer.sh [BUILD_DIR]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/run_transfer.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$build"  # the generators find their fixtures from here

# Large files: 60 tracks of 8 MB.
"$build/gen_itunesdb" "$work/big" 60 0 >/dev/null
"$build/gen_mediafiles" "$work/big" 8000000 >/dev/null 2>&1
cp -r "$work/big/iPod_Control/Music" "$work/warm" && rm -rf "$work/warm"  # warm the file cache
# Three rounds, the order alternating, each copy after a sync into a fresh folder; the
# best of each side is compared (the disk is shared with other work, so single runs vary).
now() { date +%s.%N; }
best_cp=""; best_tr=""; line=""
for round in 1 2 3; do
  for side in cp tr; do
    if (( round % 2 == 0 )); then side=$([[ $side == cp ]] && echo tr || echo cp); fi
    rm -rf "$work/cp-target" "$work/t1"
    mkdir "$work/t1"
    sync
    if [[ $side == cp ]]; then
      start=$(now)
      cp -r "$work/big/iPod_Control/Music" "$work/cp-target"
      s=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
      best_cp=$(awk -v a="${best_cp:-$s}" -v b="$s" 'BEGIN { print (b < a ? b : a) }')
    else
      l="$("$build/transfer_device" "$work/big" --to "$work/t1" 2>/dev/null | tail -1)"
      s="$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$l")"
      if [[ -z $best_tr ]] || awk -v a="$best_tr" -v b="$s" 'BEGIN { exit !(b < a) }'; then line=$l; fi
      best_tr=$(awk -v a="${best_tr:-$s}" -v b="$s" 'BEGIN { print (b < a ? b : a) }')
    fi
    echo "large round $round: $side seconds=$s"
  done
done
echo "large: $line cp_seconds=$best_cp"
awk -v c="$best_cp" -v t="$best_tr" \
  'BEGIN { printf "throughput_ratio=%.2f (transfer vs cp -r, best of 3 each; target 0.9 or more)\n", (t > 0 ? c / t : 0) }'
rm -rf "$work/big" "$work/cp-target" "$work/t1"

# Many items: 50,000 tracks of 1 KB.
"$build/gen_itunesdb" "$work/many" 50000 0 >/dev/null
"$build/gen_mediafiles" "$work/many" 1000 >/dev/null 2>&1
mkdir "$work/t2"
line="$(/usr/bin/time -v -o "$work/time.txt" "$build/transfer_device" "$work/many" --to "$work/t2" 2>/dev/null | tail -1)"
peak="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")"
echo "many: $line peak_kb=$peak (target 153600 or less)"
