#!/usr/bin/env bash
# Plug memory: the program as a user runs it (its window on an X display of its own, the
# stand-in beside it), with VOLUMES drives mounted (tmpfs, in a mount namespace of the
# benchmark's own, so nothing else sees them) and the demo phone plugged and unplugged
# PLUGS times. Each plug waits until the phone is read and compared with the library (a
# "Missing in iTunes:" line more in the log), each unplug a few of the window's scans.
# Every scan asks each mounted volume whether it holds an iPod.
# Prints the resident memory of the program (and of its stand-in) once the phone was read
# at the start, after every tenth plug and at the end, the program's peak and threads, and
# the machine's load. Compare builds by running it for each in turn.
# Needs root (or user namespaces) for the mounts, Xvfb, xdotool (the first-use guide is
# closed with its button, as a user does) and sqlite3 (the settings hold the agreement as
# accepted). No other copy of the program may run: a second copy stops at its start.
# Usage: bench/run_plug_memory.sh [BUILD_DIR] [PLUGS] [VOLUMES]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
plugs="${2:-50}"
volumes="${3:-40}"

if [ -z "${PLUG_MEMORY_INSIDE:-}" ]; then
  for tool in Xvfb xdotool sqlite3 unshare; do
    command -v "$tool" >/dev/null || { echo "plug_memory: $tool is needed" >&2; exit 2; }
  done
  if ps -C ferrylark -o stat= | grep -qv '^Z'; then
    echo "plug_memory: another ferrylark runs; it would take this one for a second copy" >&2
    exit 2
  fi
  if [ "$(id -u)" = 0 ]; then ns=(unshare -m --propagation private); else ns=(unshare -r -m --propagation private); fi
  PLUG_MEMORY_INSIDE=1 exec "${ns[@]}" bash "$0" "$build" "$plugs" "$volumes"
fi

work="$(mktemp -d)"
xvfb=""
program=""
cleanup() {
  if [ -n "$program" ]; then
    kill -TERM "$program" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
  fi
  pkill -9 -f "^$build/ferrylark-itunes" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  for m in "$work"/volumes/*; do umount "$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/volumes"
for i in $(seq -w 1 "$volumes"); do
  mkdir "$work/volumes/v$i"
  mount -t tmpfs -o size=1m "bench-volume-$i" "$work/volumes/v$i"
done

user="$work/user"
mkdir -p "$user"/{home,config/Ferrylark,state,cache,data,runtime,devices} "$work/away"
chmod 700 "$user/runtime"
sqlite3 "$user/config/Ferrylark/com.ferrylark.Ferrylark.pref" \
  "CREATE TABLE Vers1 (ID integer NOT NULL PRIMARY KEY,Section TEXT,Key TEXT,Value TEXT);
   INSERT INTO Vers1 (Section, Key, Value) VALUES ('AppLicense', 'accepted', 'True');"
"$build/make_demo_device" "$user/devices" >/dev/null
log="$user/state/Ferrylark/Logs/Ferrylark5.log"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -1 "$work/display")"

env -i PATH="/usr/bin:/bin" LANG=C.UTF-8 DISPLAY="$display" HOME="$user/home" \
  XDG_CONFIG_HOME="$user/config" XDG_STATE_HOME="$user/state" XDG_CACHE_HOME="$user/cache" \
  XDG_DATA_HOME="$user/data" XDG_RUNTIME_DIR="$user/runtime" FERRYLARK_SIMULATED_DEVICES="$user/devices" \
  "$build/ferrylark" >"$work/program.out" 2>&1 &
program=$!

reads() { grep -c "Missing in iTunes:" "$log" 2>/dev/null || true; }
# Waits until the log holds N reads; 120 s at most.
wait_reads() {
  for _ in $(seq 1200); do
    [ "$(reads)" -ge "$1" ] && return 0
    kill -0 "$program" 2>/dev/null || { echo "plug_memory: the program ended" >&2; cat "$work/program.out" >&2; exit 1; }
    sleep 0.1
  done
  echo "plug_memory: no read $1 within 120 s" >&2
  tail -20 "$log" >&2
  exit 1
}
kib() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
standin_kib() {
  local pid
  pid="$(pgrep -f "^$build/ferrylark-itunes" | head -1 || true)"
  [ -n "$pid" ] && kib "$pid" VmRSS || echo 0
}

# The first-use guide holds the scans back until it is closed.
for _ in $(seq 300); do
  guide=""
  for w in $(DISPLAY="$display" xdotool search --onlyvisible --name '^Ferrylark$' 2>/dev/null || true); do
    geometry="$(DISPLAY="$display" xdotool getwindowgeometry "$w" | awk '/Geometry/ {print $2}')"
    # The guide is the window with the "Understood!" button, not the main window's size.
    [ "${geometry%x*}" -lt 800 ] && guide="$w"
  done
  [ -n "$guide" ] && break
  sleep 0.2
done
[ -n "$guide" ] || { echo "plug_memory: the first-use guide never showed" >&2; exit 1; }
DISPLAY="$display" xdotool windowfocus --sync "$guide" key Return

echo "load: $(cat /proc/loadavg)"
wait_reads 1
sleep 2
first="$(kib "$program" VmRSS)"
line="plug 0 rss_mib=$(mib "$first") standin_rss_mib=$(mib "$(standin_kib)")"
echo "$line"
for i in $(seq 1 "$plugs"); do
  mv "$user/devices/demo-iphone" "$work/away/"
  sleep 3.5
  mv "$work/away/demo-iphone" "$user/devices/"
  wait_reads $((i + 1))
  if [ $((i % 10)) = 0 ] || [ "$i" = "$plugs" ]; then
    echo "plug $i rss_mib=$(mib "$(kib "$program" VmRSS)") standin_rss_mib=$(mib "$(standin_kib)") threads=$(kib "$program" Threads)"
  fi
done
sleep 2
end="$(kib "$program" VmRSS)"
echo "plug_memory volumes=$volumes plugs=$plugs rss_first_mib=$(mib "$first") rss_end_mib=$(mib "$end")" \
  "growth_mib=$(mib $((end - first))) peak_mib=$(mib "$(kib "$program" VmHWM)") threads=$(kib "$program" Threads)" \
  "standin_rss_mib=$(mib "$(standin_kib)")"
echo "load: $(cat /proc/loadavg)"
