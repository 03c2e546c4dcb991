#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the factory presets.

Run from anywhere: python3 fuzz/tools/make-seeds.py. Seeds are small, deterministic files;
libFuzzer adds what it finds beside them when run with -merge or on the folder itself.
"""
import hashlib
import pathlib
import plistlib
import random
import struct

ROOT = pathlib.Path(__file__).resolve().parents[2]
PRESETS = sorted((ROOT / "resources" / "presets").glob("*.plist"))
CORPUS = ROOT / "fuzz" / "corpus"


def put(target, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    name = "seed-" + hashlib.sha1(data).hexdigest()[:16]
    (folder / name).write_bytes(data)


def main():
    rng = random.Random(9)
    presets = [plistlib.loads(p.read_bytes()) for p in PRESETS]

    # Preset files: the shipped XML, the same in binary, and a few damaged ones.
    for path, preset in zip(PRESETS, presets):
        xml = path.read_bytes()
        put("preset_file", xml)
        put("preset_file", plistlib.dumps(preset, fmt=plistlib.FMT_BINARY))
    first = PRESETS[0].read_bytes()
    put("preset_file", first[: len(first) // 2])
    put("preset_file", plistlib.dumps({"name": "No tempo"}, fmt=plistlib.FMT_BINARY))
    put("preset_file", plistlib.dumps({"name": 3, "tempo": "fast", "sequencer": [1]}))

    # Full states: 0x00 then a property list (the states as saved), or 0x01 then bytes for
    # the structured decoder.
    for preset in presets:
        for part in ("sequencer", "instrument"):
            put("full_state", b"\x00" + plistlib.dumps(preset[part], fmt=plistlib.FMT_BINARY))
        merged = dict(preset["sequencer"])
        merged.update(preset["instrument"])
        put("full_state", b"\x00" + plistlib.dumps(merged))
    for _ in range(8):
        put("full_state", b"\x01" + bytes(rng.randrange(256) for _ in range(600)))

    # Sequencer: sample-rate choice, a factory grid and settings, then a script of steps.
    for preset in presets:
        seq = preset["sequencer"]
        head = bytes([0]) + seq["wendlethornGrid"] + bytes([1, seq["wendlethornCursorLimit"], 0, 0])
        script = bytes([11, 255] * 20 + [0, 11, 255, 0, 11, 255] + [9] + list(rng.randbytes(40)))
        put("sequencer", head + script)

    # LV2 state: the knob dictionary as the bundle stores it, an XML property list.
    for preset in presets:
        put("lv2_state", plistlib.dumps(preset["instrument"]["wendlethornInstrumentParams"]))
    put("lv2_state", plistlib.dumps({"water": "wet", "air": 2.5, "earth": -1}))

    # Instrument events: rate, block size, preset, then blocks of events.
    for i in range(8):
        head = bytes([i % 6]) + struct.pack(">H", 255) + bytes([i + 1, 0])
        body = bytes(rng.randrange(256) for _ in range(400))
        put("instrument_events", head + body)


if __name__ == "__main__":
    main()
