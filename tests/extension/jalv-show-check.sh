#!/bin/sh
# Manual check of a plug-in's editor (the instrument's unless a URI is given) in two real hosts
# under Xvfb with a JACK dummy server: the console jalv, which does not embed and opens the editor
# as a window of its own through the UI's show interface, and jalv.gtk3, which embeds it in its
# own window. Prints the X window tree around the editor and takes a screenshot of each
# (console.png, gtk3.png).
# Not run by ctest: it needs an X server, JACK and real time.
#
# Usage: xvfb-run -a -s "-screen 0 800x600x24" tests/extension/jalv-show-check.sh BUILD_DIR OUT_DIR [URI]
set -u
BUILD=$(cd "$1" && pwd); OUT=$2
mkdir -p "$OUT"
export LV2_PATH="$BUILD/lv2"
URI=${3:-urn:hollowmere:wendlethorn:instrument}
jackd --no-realtime -d dummy -r 48000 -p 256 > "$OUT/jackd.log" 2>&1 & JACKD=$!
jack_wait -w -t 10 > /dev/null
for host in console gtk3; do
    rm -f "$OUT/jalv.in"; mkfifo "$OUT/jalv.in"
    if [ $host = console ]; then
        jalv -s -x -n wt $URI < "$OUT/jalv.in" > "$OUT/jalv-$host.log" 2>&1 & JV=$!
    else
        jalv.gtk3 -x -n wt $URI < "$OUT/jalv.in" > "$OUT/jalv-$host.log" 2>&1 & JV=$!
    fi
    exec 3> "$OUT/jalv.in"
    for i in $(seq 100); do xwininfo -root -tree | grep -q 'wendlethorn-lv2-ui.*[0-9][0-9]x[0-9][0-9]' && break; sleep 0.1; done
    sleep 1
    echo "$host:"; xwininfo -root -tree | grep -B3 'wendlethorn-lv2-ui.*[0-9][0-9]x[0-9][0-9]'
    import -window root "$OUT/$host.png"
    # The console jalv ends its UI loop at the first signal and exits at the second.
    kill $JV; sleep 1; kill $JV 2> /dev/null; exec 3>&-; wait $JV 2> /dev/null
done
kill $JACKD; wait 2> /dev/null
