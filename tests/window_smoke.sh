#!/usr/bin/env bash
# Window smoke test: starts the real window under a private Xvfb display and
# checks its title, size and minimum size, that the page reached the core
# through the bridge (and that the grant and the page's policy hold), and
# that a screenshot shows the page rendered rather than a blank window.
#   tests/window_smoke.sh [path/to/morvo]   (default: build/morvo)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="${1:-$root/build/morvo}"
title="Morvo — SQL Management Desktop App"
work="$(mktemp -d)"
xvfb_pid=""
morvo_pid=""
cleanup() {
  [ -n "$morvo_pid" ] && kill "$morvo_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "window smoke: FAIL: $*"; exit 1; }

for tool in Xvfb xwininfo xprop import convert; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[ -x "$binary" ] || fail "no executable at $binary"

# Xvfb picks a free display and tells us its number.
Xvfb -displayfd 4 -screen 0 1600x1000x24 -nolisten tcp 4>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -1 "$work/display")"

export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
  XDG_CACHE_HOME="$work/home/cache"
mkdir -p "$HOME"
export MORVO_WINDOW_PROBE='
  const bridge = window.__morvoBridge;
  const root = document.getElementById("root");
  for (let i = 0; i < 100 && !root.textContent; i++) await new Promise((r) => setTimeout(r, 50));
  const rendered = root.textContent;
  const saved = await bridge.invoke("load_connections");
  const refused = await bridge.invoke("fs|read_dir", { path: "/" }).then(() => "granted", (e) => e);
  const s = document.createElement("script");
  s.textContent = "window.__inline = true";
  document.head.appendChild(s);
  const popup = window.open("https://example.com/") === null ? "refused" : "opened";
  const a = document.createElement("a");
  a.href = "https://example.com/";
  document.body.appendChild(a);
  a.click();
  await new Promise((r) => setTimeout(r, 500));
  return { saved, refused, inline: window.__inline === true, popup, href: location.href, rendered };'
"$binary" >"$work/out.txt" 2>"$work/err.txt" &
morvo_pid=$!

for _ in $(seq 600); do grep -q '^probe' "$work/out.txt" && break; sleep 0.1; done
probe="$(grep '^probe' "$work/out.txt" | head -1)"
[ -n "$probe" ] || fail "the page never answered the probe; stderr: $(tail -5 "$work/err.txt")"
for part in '"saved":[]' '"refused":"Command fs|read_dir not allowed by ACL"' '"inline":false' \
  '"popup":"refused"' '"href":"morvo://localhost/index.html"' '"rendered":"Morvo"'; do
  case "$probe" in *"$part"*) ;; *) fail "probe answered $probe; expected $part" ;; esac
done

line="$(xwininfo -root -tree | grep -F "\"$title\"" | head -1)"
[ -n "$line" ] || fail "no window titled \"$title\""
wid="$(echo "$line" | awk '{print $1}')"
geometry="$(xwininfo -id "$wid" | awk '/Width:/{w=$2} /Height:/{h=$2} /Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} END{print w"x"h"+"x"+"y}')"
case "$geometry" in 1280x800+*) ;; *) fail "window geometry is $geometry, not 1280x800" ;; esac
xprop -id "$wid" WM_NORMAL_HINTS | grep -q "minimum size: 900 by 600" || fail "minimum size is not 900 by 600"

sleep 1  # let the first frame settle
import -window root "$work/shot.png" || fail "screenshot failed"
colours="$(convert "$work/shot.png" -crop "$geometry" +repage -format %k info:)"
[ "${colours:-0}" -gt 2 ] || fail "the window shows $colours colour(s): blank page"
brightness="$(convert "$work/shot.png" -crop "$geometry" +repage -colorspace Gray -format '%[fx:int(mean*255)]' info:)"
[ "${brightness:-0}" -gt 100 ] || fail "the window is dark (mean $brightness): page not painted"
[ -n "${MORVO_SMOKE_SHOT:-}" ] && cp "$work/shot.png" "$MORVO_SMOKE_SHOT"

kill -TERM "$morvo_pid"
for _ in $(seq 100); do kill -0 "$morvo_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$morvo_pid" 2>/dev/null && fail "the window did not close on SIGTERM"
morvo_pid=""
echo "window smoke: ok ($geometry, $colours colours)"
