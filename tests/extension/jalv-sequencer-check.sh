#!/bin/sh
# Manual check of the LV2 sequencer in real hosts, under Xvfb with a JACK dummy server:
# 1. jalv.gtk3 runs the sequencer with the "Clockwork" preset's state and its UI embedded; JACK's
#    transport rolls; two screenshots 0.3 s apart show the play halos moving; the MIDI output is
#    recorded with jack_midi_dump before and after a click on the D2 node (row 0, column 7),
#    which turns that node off: D2 (note 38) plays before and not after.
# 2. jalv's File > Save writes the host's state; jalv (console) loads it again and plays without
#    D2, and jalv.gtk3 shows it (a third screenshot).
# 3. The sequencer chained into the Wendlethorn instrument, two jalv hosts with JACK MIDI between
#    them; jack_capture records the instrument and sox prints its RMS amplitude.
# The JACK server has a name of its own, so that other JACK servers on the machine are left alone.
# Not run by ctest: it needs an X server, JACK and real time, and GTK's file dialog without a
# window manager does not always take the typed folder name (then step 2 reports no state).
#
# Usage: xvfb-run -a -s "-screen 0 800x600x24" tests/extension/jalv-sequencer-check.sh BUILD OUT
set -u
BUILD=$(cd "$1" && pwd); OUT=$2
mkdir -p "$OUT"; OUT=$(cd "$OUT" && pwd); rm -rf "$OUT/saved" "$OUT/clockwork"
export LV2_PATH="$BUILD/lv2"
export JACK_DEFAULT_SERVER="wendlethorn-check-$$"
SEQ=urn:hollowmere:wendlethorn:sequencer
INST=urn:hollowmere:wendlethorn:instrument

# A jalv state folder holding the "Clockwork" preset as the bundle describes it.
python3 - "$BUILD/lv2/wendlethorn-sequencer.lv2/presets.ttl" "$OUT/clockwork" <<'PY'
import os, re, sys
presets, out = sys.argv[1], sys.argv[2]
text = open(presets).read()
prefixes = ''.join(l + '\n' for l in text.splitlines() if l.startswith('@prefix'))
block = next(b for b in text.split('\n\n') if 'rdfs:label "Clockwork"' in b)
body = block[block.index('\n') + 1:]
uri = re.search(r'lv2:appliesTo <([^>]*)>', body).group(1)
os.makedirs(out, exist_ok=True)
open(os.path.join(out, 'state.ttl'), 'w').write(prefixes + '\n<>\n' + body + '\n')
open(os.path.join(out, 'manifest.ttl'), 'w').write(
    prefixes + '\n<state.ttl>\n    a pset:Preset ;\n    lv2:appliesTo <%s> ;\n'
    '    rdfs:seeAlso <state.ttl> .\n' % uri)
PY

# Note-ons of a pitch in a jack_midi_dump log.
count() { grep -c "note on .*pitch *$2," "$1"; }
wait_ports() { for i in $(seq 100); do jack_lsp 2> /dev/null | grep -q "^$1:" && break; sleep 0.1; done; }

jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 256 > "$OUT/jackd.log" 2>&1 & JACKD=$!
jack_wait -w -t 10 > /dev/null
echo play | jack_transport > /dev/null 2>&1

echo "== 1. jalv.gtk3 with the UI"
jalv.gtk3 --jack-name wts -x -l "$OUT/clockwork" $SEQ > "$OUT/jalv-gtk.log" 2>&1 & JV=$!
wait_ports wts; sleep 2
import -window root "$OUT/playing-1.png"; sleep 0.3
import -window root "$OUT/playing-2.png"
echo "pixels that changed in 0.3 s: $(compare -metric AE "$OUT/playing-1.png" "$OUT/playing-2.png" null: 2>&1)"
jack_midi_dump before > "$OUT/before.txt" 2>&1 & DUMP=$!
sleep 0.5; jack_connect wts:midi_out before:input; sleep 8; kill $DUMP
# The D2 node: column 7, row 0 (the editor sits under jalv's 25-pixel menu bar).
xdotool mousemove 409 353 click 1; sleep 0.5
import -window root "$OUT/after-click.png"
jack_midi_dump after > "$OUT/after.txt" 2>&1 & DUMP=$!
sleep 0.5; jack_connect wts:midi_out after:input; sleep 8; kill $DUMP
echo "D2 note-ons before the click: $(count "$OUT/before.txt" 38), after: $(count "$OUT/after.txt" 38)"
echo "all note-ons before: $(count "$OUT/before.txt" '[0-9]*'), after: $(count "$OUT/after.txt" '[0-9]*')"

echo "== 2. the saved state"
# File > Save, by mouse: the keyboard may still be with the embedded editor.
xdotool mousemove 19 12 click 1; sleep 1.5
xdotool mousemove 45 38 click 1; sleep 3
D=$(xdotool search --name "Save State" | head -1)
xdotool windowfocus --sync "$D"; sleep 0.3
xdotool type --window "$D" --delay 20 "$OUT/saved"; sleep 0.3
import -window root "$OUT/save-dialog.png"
xdotool key --window "$D" Return; sleep 2
kill $JV; sleep 1
if [ -f "$OUT/saved/state.ttl" ]; then
    mkfifo "$OUT/jalv.in" 2> /dev/null
    jalv -x -n wtr -l "$OUT/saved" $SEQ < "$OUT/jalv.in" > "$OUT/jalv-restored.log" 2>&1 & JR=$!
    exec 3> "$OUT/jalv.in"
    wait_ports wtr
    jack_midi_dump restored > "$OUT/restored.txt" 2>&1 & DUMP=$!
    sleep 0.5; jack_connect wtr:midi_out restored:input; sleep 8; kill $DUMP
    echo "restored: D2 note-ons $(count "$OUT/restored.txt" 38), all note-ons $(count "$OUT/restored.txt" '[0-9]*')"
    kill $JR; exec 3>&-; sleep 0.5
    jalv.gtk3 --jack-name wtg -x -l "$OUT/saved" $SEQ > "$OUT/jalv-gtk-restored.log" 2>&1 & JV=$!
    wait_ports wtg; sleep 2
    import -window root "$OUT/restored.png"
    kill $JV; sleep 0.5
else
    echo "no state saved"
fi

echo "== 3. sequencer -> instrument"
mkfifo "$OUT/seq.in" "$OUT/inst.in" 2> /dev/null
jalv -x -n seq -l "$OUT/clockwork" $SEQ < "$OUT/seq.in" > "$OUT/jalv-seq.log" 2>&1 & JS=$!
exec 4> "$OUT/seq.in"
jalv -x -n inst $INST < "$OUT/inst.in" > "$OUT/jalv-inst.log" 2>&1 & JI=$!
exec 5> "$OUT/inst.in"
wait_ports seq; wait_ports inst
jack_connect seq:midi_out inst:event_in; sleep 1
timeout 10 jack_capture -d 3 -dc -as --port inst:left_out --port inst:right_out "$OUT/chain.wav" > /dev/null 2>&1
sox "$OUT/chain.wav" -n stat 2>&1 | grep 'RMS *amplitude'
kill $JS $JI; exec 4>&- 5>&-; sleep 0.5
kill $JACKD; wait 2> /dev/null
