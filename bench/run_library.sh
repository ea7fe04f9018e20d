#!/usr/bin/env bash
# Library read benchmark: writes a seeded library of 100,000 tracks and 2,000 playlists with
# 1,000,000 entries for a user of its own (HOME and XDG folders below a temporary folder),
# starts the stand-in, reads once to warm it, then reads three times with read_library and
# prints each figure line and the median seconds (target: 2.5 or less). The stand-in is
# stopped at the end, whatever happens.
# Usage: bench/run_library.sh [BUILD_DIR] [TRACKS PLAYLISTS ENTRIES]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
tracks="${2:-100000}" playlists="${3:-2000}" entries="${4:-1000000}"
work="$(mktemp -d "${TMPDIR:-/tmp}/run_library.XXXXXX")"
for d in home config state cache data runtime; do mkdir -p "$work/$d"; done
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
  XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
  QT_QPA_PLATFORM=offscreen FERRYLARK_SIMULATED_DEVICES="$work/devices"
stop_standin() {
  local pid
  pid="$(head -1 "$XDG_RUNTIME_DIR/ferrylark-itunes.lock" 2>/dev/null || true)"
  if [[ -n "$pid" ]] && kill "$pid" 2>/dev/null; then
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
}
trap 'stop_standin; rm -rf "$work"' EXIT

"$build/gen_itunes_library" "$tracks" "$playlists" "$entries"
# Output to files, not pipes: a stand-in started by the read would hold a pipe open.
"$build/ferrylark-itunes" >"$work/standin.log" 2>&1 &
"$build/read_library" >"$work/read.txt" 2>"$work/read.err"  # waits for the stand-in; warms it
secs=()
for round in 1 2 3; do
  "$build/read_library" >"$work/read.txt" 2>"$work/read.err"
  grep -E '^(peak_memory_kib|tracks)=' "$work/read.txt" | tr '\n' ' '
  echo
  secs+=("$(sed -nE 's/.*seconds=([0-9.]+).*/\1/p' "$work/read.txt")")
done
printf '%s\n' "${secs[@]}" | sort -n | sed -n 2p | awk '{ printf "median_seconds=%s target_seconds=2.5\n", $1 }'
