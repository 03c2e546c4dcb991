#!/bin/sh
# Manual check of the LV2 UI in a real host: jalv.gtk3 under Xvfb with a JACK dummy server and a
# MIDI sequence playing. Takes screenshots before and after dragging the Water knob, then saves
# the host's state through jalv's File > Save dialog and prints the "water" port value it holds.
# Not run by ctest: it needs an X server, JACK and real time, and driving GTK's file dialog
# without a window manager does not always take the typed folder name (then no state is saved;
# run it again or save by hand through File > Save).
#
# Usage: xvfb-run -a -s "-screen 0 800x600x24" tests/extension/jalv-ui-check.sh BUILD_DIR OUT_DIR
set -u
BUILD=$(cd "$1" && pwd); OUT=$2
mkdir -p "$OUT"; rm -rf "$OUT/saved"
export LV2_PATH="$BUILD/lv2"
jackd --no-realtime -d dummy -r 48000 -p 256 > "$OUT/jackd.log" 2>&1 & JACKD=$!
jack_wait -w -t 10 > /dev/null
jalv.gtk3 --jack-name wt -x urn:hollowmere:wendlethorn:instrument > "$OUT/jalv.log" 2>&1 & JV=$!
for i in $(seq 100); do jack_lsp 2> /dev/null | grep -q 'wt:' && break; sleep 0.1; done
jack_midiseq seq 48000 0 60 24000 & SEQ=$!
sleep 0.5; jack_connect seq:out wt:event_in; sleep 2
import -window root "$OUT/before.png"
# The Water knob: bottom row, right-most (the editor sits under jalv's 25-pixel menu bar).
X=355; Y=158
xdotool mousemove $X $Y mousedown 1
for d in 5 10 15 20 25 30 35 40; do xdotool mousemove $((X + d)) $Y; sleep 0.05; done
xdotool mouseup 1; sleep 1
import -window root "$OUT/after.png"
xdotool mousemove 19 12 click 1; sleep 1.5
xdotool key Down key Return; sleep 3
D=$(xdotool search --name "Save" | head -1)
xdotool windowfocus --sync "$D"; xdotool key --window "$D" ctrl+l; sleep 0.3
xdotool type --window "$D" --delay 20 "$OUT/saved"; xdotool key --window "$D" Return; sleep 2
timeout 5 jack_capture -d 2 -dc -as --port wt:left_out --port wt:right_out "$OUT/wt.wav" > /dev/null 2>&1
sleep 1; sox "$OUT/wt.wav" -n stat 2>&1 | grep 'RMS *amplitude'
kill $SEQ; sleep 0.3; kill $JV; sleep 0.5; kill $JACKD; wait 2> /dev/null
grep -A1 '"water"' "$OUT/saved/state.ttl" 2> /dev/null || echo "no state saved"
