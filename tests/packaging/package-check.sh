#!/usr/bin/env bash
# Builds both Debian packages from a build tree with CPack, into a folder of its own, and checks
# them as a user and a distribution would: lintian finds no error; the contents are the files
# each package promises; unpacked into a scratch root, the renderer there writes a WAV from the
# root's own presets (the same bytes as the build tree's renderer), and lv2ls with the root's LV2
# folder lists both plug-ins. Exits 77 (skipped) when a tool it needs is missing.
#
# Usage: package-check.sh CPACK BUILD_DIR RENDERER APP_ID
set -euo pipefail

cpack=$1
build_dir=$2
build_renderer=$3
app_id=$4

for tool in "$cpack" dpkg-deb dpkg-shlibdeps lintian lv2ls cmp; do
    if ! command -v "$tool" > /dev/null; then
        echo "skipped: $tool is not installed (scripts/install-deps installs it)"
        exit 77
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wendlethorn-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

echo "== cpack into $work/out"
if ! "$cpack" --config "$build_dir/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
program_deb=$(find "$work/out" -maxdepth 1 -name 'wendlethorn_*.deb')
lv2_deb=$(find "$work/out" -maxdepth 1 -name 'wendlethorn-lv2_*.deb')
if [ -z "$program_deb" ] || [ -z "$lv2_deb" ]; then
    cat "$work/cpack.log"
    echo "FAIL: cpack did not write both packages"
    ls -l "$work/out"
    exit 1
fi

echo "== lintian (errors fail; warnings are listed)"
lintian_status=0
lintian --fail-on error "$program_deb" "$lv2_deb" > "$work/lintian.log" 2>&1 || lintian_status=$?
grep -v '^running with root' "$work/lintian.log" || true
if [ "$lintian_status" -ne 0 ]; then
    fail "lintian reports errors (status $lintian_status)"
fi

# Each package's control fields: the generated Depends and a real description.
for deb in "$program_deb" "$lv2_deb"; do
    name=$(dpkg-deb -f "$deb" Package)
    depends=$(dpkg-deb -f "$deb" Depends)
    case "$depends" in
    *libc6*) ;;
    *) fail "$name: Depends names no libc6: '$depends'" ;;
    esac
    if [ "$(dpkg-deb -f "$deb" Description | wc -l)" -lt 4 ]; then
        fail "$name: the description has no extended part"
    fi
done
case "$(dpkg-deb -f "$program_deb" Depends)" in
*libsndfile1*libqt6widgets6* | *libqt6widgets6*libsndfile1*) ;;
*) fail "wendlethorn: Depends lacks libsndfile1 or libqt6widgets6" ;;
esac
case "$(dpkg-deb -f "$program_deb" Depends)" in
*liblo7*) ;;
*) fail "wendlethorn: Depends lacks liblo7 (OSC for session managers)" ;;
esac

echo "== dpkg-deb --contents"
contents() { dpkg-deb --contents "$1" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }'; }
expect_files() {
    local deb=$1 name
    name=$(dpkg-deb -f "$deb" Package)
    shift
    local listing
    listing=$(contents "$deb")
    for path in "$@"; do
        if ! grep -qxF -- "$path" <<< "$listing"; then
            fail "$name lacks $path"
        fi
    done
}
expect_none() {
    local deb=$1 pattern=$2 name
    name=$(dpkg-deb -f "$deb" Package)
    if contents "$deb" | grep -q -- "$pattern"; then
        fail "$name holds files matching $pattern"
    fi
}
expect_files "$program_deb" \
    ./usr/bin/WendlethornHostMac \
    "./usr/bin/wendlethorn -> WendlethornHostMac" \
    ./usr/bin/wendlethorn-render \
    "./usr/share/applications/$app_id.desktop" \
    "./usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
    "./usr/share/metainfo/$app_id.metainfo.xml" \
    ./usr/share/man/man1/wendlethorn.1.gz \
    "./usr/share/man/man1/WendlethornHostMac.1.gz -> wendlethorn.1.gz" \
    ./usr/share/man/man1/wendlethorn-render.1.gz \
    ./usr/share/doc/wendlethorn/copyright \
    ./usr/share/doc/wendlethorn/changelog.Debian.gz \
    "./usr/share/wendlethorn/presets/02 Pluck Cascade.plist" \
    ./usr/share/wendlethorn/images/KnobOverlay.svg \
    ./usr/share/wendlethorn/icons/app/wendlethorn.svg
expect_none "$program_deb" '/lib/lv2/'
expect_files "$lv2_deb" \
    ./usr/lib/lv2/wendlethorn-instrument.lv2/manifest.ttl \
    ./usr/lib/lv2/wendlethorn-instrument.lv2/wendlethorn-instrument.ttl \
    ./usr/lib/lv2/wendlethorn-instrument.lv2/presets.ttl \
    ./usr/lib/lv2/wendlethorn-instrument.lv2/wendlethorn-instrument.so \
    ./usr/lib/lv2/wendlethorn-instrument.lv2/wendlethorn-instrument-ui.so \
    "./usr/lib/lv2/wendlethorn-instrument.lv2/presets/02 Pluck Cascade.plist" \
    ./usr/lib/lv2/wendlethorn-instrument.lv2/images/KnobOverlay.svg \
    ./usr/lib/lv2/wendlethorn-sequencer.lv2/manifest.ttl \
    ./usr/lib/lv2/wendlethorn-sequencer.lv2/wendlethorn-sequencer.ttl \
    ./usr/lib/lv2/wendlethorn-sequencer.lv2/presets.ttl \
    ./usr/lib/lv2/wendlethorn-sequencer.lv2/wendlethorn-sequencer.so \
    ./usr/lib/lv2/wendlethorn-sequencer.lv2/wendlethorn-sequencer-ui.so \
    ./usr/lib/lv2/wendlethorn-sequencer.lv2/icons/lasso.svg \
    "./usr/share/metainfo/$app_id.LV2.metainfo.xml" \
    ./usr/share/doc/wendlethorn-lv2/copyright \
    ./usr/share/doc/wendlethorn-lv2/changelog.Debian.gz
expect_none "$lv2_deb" '/usr/bin/'
expect_none "$lv2_deb" '/usr/share/wendlethorn/'

echo "== both packages unpacked into $work/root"
root=$work/root
dpkg-deb -x "$program_deb" "$root"
dpkg-deb -x "$lv2_deb" "$root"

renderer=$root/usr/bin/wendlethorn-render
render_args=(--preset "Pluck Cascade" --bars 2 --tail 1)
if ! "$renderer" "${render_args[@]}" --out "$work/packaged.wav" 2> "$work/render.log"; then
    cat "$work/render.log"
    fail "the unpacked renderer could not render"
elif [ "$(head -c 4 "$work/packaged.wav")" != RIFF ]; then
    fail "the unpacked renderer wrote no WAV file"
else
    cat "$work/render.log"
    "$build_renderer" "${render_args[@]}" --out "$work/built.wav" 2> /dev/null
    cmp "$work/packaged.wav" "$work/built.wav" || fail "the unpacked renderer's WAV differs"
fi

# The presets came from the root's share/wendlethorn: without them the preset is unknown.
mv "$root/usr/share/wendlethorn/presets" "$root/presets.hidden"
if "$renderer" "${render_args[@]}" --out "$work/hidden.wav" 2> /dev/null; then
    fail "the unpacked renderer found presets outside its root"
fi
mv "$root/presets.hidden" "$root/usr/share/wendlethorn/presets"

plugins=$(LV2_PATH=$root/usr/lib/lv2 lv2ls | sort)
echo "lv2ls: $plugins" | tr '\n' ' '
echo
if [ "$plugins" != "$(printf '%s\n' urn:hollowmere:wendlethorn:instrument \
    urn:hollowmere:wendlethorn:sequencer)" ]; then
    fail "lv2ls with the root's LV2 folder does not list exactly both plug-ins"
fi

# The unpacked programs: the renderer names its version, and the desktop entry tells session
# managers that the program takes part in their sessions.
version=$(dpkg-deb -f "$program_deb" Version)
said=$("$renderer" --version)
echo "--version: $said"
if [ "$said" != "wendlethorn-render ${version%-*}" ]; then
    fail "the unpacked renderer's --version says '$said', not the package's ${version%-*}"
fi
if ! grep -qx 'X-NSM-Capable=true' "$root/usr/share/applications/$app_id.desktop"; then
    fail "the desktop entry does not say X-NSM-Capable=true"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "both packages hold"
