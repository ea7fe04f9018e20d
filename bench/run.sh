#!/usr/bin/env bash
# Builds the benchmarks under bench/ in Release mode and runs each, printing its figures.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFERRYLARK_BENCH=ON >/dev/null
targets=()
for f in "$root"/bench/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" fuse_folder >/dev/null
for t in "${targets[@]}"; do
  # Tools that take arguments or read a user's library; the scripts below drive them.
  case "$t" in gen_*|bare_join|read_device|read_library|transfer_device|copy_marks_look) continue ;; esac
  echo "== $t"
  # window_stall fills a stand-in library of its own (100,000 tracks) and prints its last
  # line as tracks=N max_stall_ms=M actions=K.
  QT_QPA_PLATFORM=offscreen "$build/$t"
done
echo "== library"
"$root/bench/run_library.sh" "$build"
echo "== readers"
"$root/bench/run_readers.sh" "$build"
echo "== reader floor"
"$root/bench/run_read_floor.sh" "$build"
echo "== transfer"
"$root/bench/run_transfer.sh" "$build"
echo "== copy marks look"
# On a share far away (a mount table of its own: root), then 50,000 marks on a local folder.
"$build/copy_marks_look" share "$build/fuse_folder" || echo "copy_marks_look share: not run here"
"$build/copy_marks_look" local
