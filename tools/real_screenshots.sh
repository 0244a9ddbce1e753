#!/usr/bin/env bash
# Real-window screenshots of the operator runtime on the example project: starts Xvfb
# (1366x768), the runtime full screen with embedded communication in a private data root,
# then operates it with xdotool and captures the whole screen with ImageMagick's `import`.
#   tools/real_screenshots.sh [build-dir]
# Writes <build-dir>/snapshots/real/{01_start,02_alarm,03_login,04_keypad,05_trend}.png.
# Needs xvfb, xdotool and imagemagick (scripts/bootstrap.sh installs them).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
out="$build/snapshots/real"
runtime="$build/ORVA_HMI_Runtime"
project="$here/examples/example.ruzi"
[ -x "$runtime" ] || { echo "real_screenshots: $runtime is not built" >&2; exit 1; }
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "real_screenshots: $tool missing (scripts/bootstrap.sh)" >&2; exit 1; }
done
mkdir -p "$out"

root=$(mktemp -d)
xvfb_pid=""
runtime_pid=""
cleanup() {
  [ -n "$runtime_pid" ] && kill -TERM "$runtime_pid" 2>/dev/null && wait "$runtime_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root"/{local,home,tmp,config}
export PROGRAMDATA="$root" LOCALAPPDATA="$root/local" HOME="$root/home" TMPDIR="$root/tmp" XDG_CONFIG_HOME="$root/config"

# Xvfb picks a free display and writes its number to the given descriptor.
exec 3>"$root/display"
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp -noreset >"$root/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$root/display" ] && break; sleep 0.1; done
[ -s "$root/display" ] || { echo "real_screenshots: Xvfb did not start" >&2; cat "$root/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$root/display")"

ORVA_RUNTIME_ALLOW_RUZI=1 QT_QPA_PLATFORM=xcb "$runtime" --embedded --project "$project" >"$root/runtime.out" 2>&1 &
runtime_pid=$!
window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name "ORVA HMI RUNTIME.*Principal" 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  kill -0 "$runtime_pid" 2>/dev/null || { echo "real_screenshots: the runtime ended" >&2; cat "$root/runtime.out" >&2; exit 1; }
  sleep 0.2
done
[ -n "$window" ] || { echo "real_screenshots: no runtime window" >&2; cat "$root/runtime.out" >&2; exit 1; }

# Screen points of the 1280x720 start screen, fitted to 1366x768 (scale 768/720, no margin).
at() { awk -v x="$1" -v y="$2" 'BEGIN { s = 768 / 720; printf "%d %d", x * s + (1366 - 1280 * s) / 2, y * s }'; }
click() { xdotool mousemove --sync $(at "$1" "$2") click 1; }
shot() { sleep "$2"; import -window root "$out/$1.png"; echo "real_screenshots: $out/$1.png"; }
find_dialog() {  # the newest visible window other than the runtime's
  xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -v "^$window$" | tail -n1 || true
}

shot 01_start 3
shot 02_alarm 8             # the level starts at 0: "Nivel bajo" is active
click 115 526               # USUARIO: the login dialog
shot 03_login 2
login=$(find_dialog "Inicio de sesión")
if [ -n "$login" ]; then
  xdotool windowactivate --sync "$login" 2>/dev/null || true
  xdotool type --delay 40 "operario"; xdotool key Tab
  xdotool type --delay 40 "Operario2026"; xdotool key Return
  sleep 1
fi
click 785 227               # the set-point field: the on-screen keypad
shot 04_keypad 2
xdotool key Escape
sleep 1
click 115 446               # TENDENCIAS
shot 05_trend 12
