#!/usr/bin/env bash
# fuzz/run-fuzzers against a stand-in fuzz build (a build.ninja of empty targets): every seed
# corpus needs its target, and a build without one fails the run with that target's name
# before anything is built or fuzzed.
set -u -o pipefail
repo=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

mapfile -t corpora < <(cd "$repo/fuzz/corpus" && ls -d -- */ | tr -d /)
[ ${#corpora[@]} -ge 2 ] || fail "fewer than two seed corpora in fuzz/corpus"

for missing in "${corpora[@]}"; do
    {
        echo "rule stamp"
        echo "  command = touch \$out"
        for target in "${corpora[@]}"; do
            if [ "$target" != "$missing" ]; then
                echo "build ${target}_fuzzer: stamp"
            fi
        done
        # Many more targets than a pipe holds, as a real build has.
        for i in $(seq 2000); do
            echo "build unrelated_target_with_a_long_name_$i: stamp"
        done
    } > "$scratch/build.ninja"
    out=$(BUILD_DIR=$scratch "$repo/fuzz/run-fuzzers" 1 2>&1)
    status=$?
    [ $status -ne 0 ] || fail "the run passed without ${missing}_fuzzer"
    grep -q "no target for: ${missing}\$" <<< "$out" || fail "the run did not name $missing: $out"
    [ ! -e "$scratch/fuzz-runs" ] || fail "targets ran although $missing was missing"
    echo "without $missing: refused ($out)"
done
