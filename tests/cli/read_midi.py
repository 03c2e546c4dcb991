#!/usr/bin/env python3
"""Reads standard MIDI files with nothing but Python's standard library, independently of the
C++ reader in the tests, and prints each file's events one per line:

    file PATH format F tracks N division D
    tempo TICK MICROSECONDS
    on TICK CHANNEL PITCH VELOCITY
    off TICK CHANNEL PITCH VELOCITY      (also a note-on of velocity 0)
    other TICK STATUS
    end TICK

Exits with status 1 and a message on standard error when a file breaks the format.
"""
import struct
import sys


class Broken(Exception):
    pass


def read_variable_length(data, i):
    value = 0
    for _ in range(4):
        if i >= len(data):
            raise Broken("variable-length number runs past the end of the track")
        byte = data[i]
        i += 1
        value = (value << 7) | (byte & 0x7F)
        if byte < 0x80:
            return value, i
    raise Broken("variable-length number longer than four bytes")


def read_track(data, out):
    i = 0
    tick = 0
    running = None
    ended = False
    while i < len(data):
        if ended:
            raise Broken("events after the end of the track")
        delta, i = read_variable_length(data, i)
        tick += delta
        if i >= len(data):
            raise Broken("event without a status byte")
        status = data[i]
        if status == 0xFF:
            if i + 1 >= len(data):
                raise Broken("meta event without a type")
            kind = data[i + 1]
            length, i = read_variable_length(data, i + 2)
            body = data[i:i + length]
            if len(body) != length:
                raise Broken("meta event runs past the end of the track")
            i += length
            if kind == 0x51:
                if length != 3:
                    raise Broken("tempo event of %d bytes" % length)
                out.append("tempo %d %d" % (tick, (body[0] << 16) | (body[1] << 8) | body[2]))
            elif kind == 0x2F:
                if length != 0:
                    raise Broken("end of track with a body")
                out.append("end %d" % tick)
                ended = True
            running = None
        elif status in (0xF0, 0xF7):
            length, i = read_variable_length(data, i + 1)
            i += length
            running = None
        else:
            if status & 0x80:
                i += 1
                running = status
            elif running is None:
                raise Broken("data byte without a running status")
            status = running
            count = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
            values = data[i:i + count]
            if len(values) != count or any(v & 0x80 for v in values):
                raise Broken("bad data bytes at tick %d" % tick)
            i += count
            kind, channel = status & 0xF0, status & 0x0F
            if kind == 0x90 and values[1] > 0:
                out.append("on %d %d %d %d" % (tick, channel, values[0], values[1]))
            elif kind in (0x80, 0x90):
                out.append("off %d %d %d %d" % (tick, channel, values[0], values[1]))
            else:
                out.append("other %d %d" % (tick, status))
    if not ended:
        raise Broken("track without an end-of-track event")


def read_file(path):
    with open(path, "rb") as f:
        data = f.read()
    out = []
    if data[:4] != b"MThd":
        raise Broken("no MThd header")
    (length,) = struct.unpack(">I", data[4:8])
    if length < 6:
        raise Broken("header of %d bytes" % length)
    fmt, tracks, division = struct.unpack(">HHH", data[8:14])
    out.append("file %s format %d tracks %d division %d" % (path, fmt, tracks, division))
    i = 8 + length
    found = 0
    while i < len(data):
        if i + 8 > len(data):
            raise Broken("truncated chunk header")
        kind = data[i:i + 4]
        (size,) = struct.unpack(">I", data[i + 4:i + 8])
        body = data[i + 8:i + 8 + size]
        if len(body) != size:
            raise Broken("chunk %r runs past the end of the file" % kind)
        if kind == b"MTrk":
            read_track(body, out)
            found += 1
        i += 8 + size
    if found != tracks:
        raise Broken("header says %d tracks, file has %d" % (tracks, found))
    return out


def main():
    lines = []
    for path in sys.argv[1:]:
        try:
            lines += read_file(path)
        except (Broken, OSError, struct.error) as e:
            sys.stderr.write("%s: %s\n" % (path, e))
            return 1
    sys.stdout.write("".join(line + "\n" for line in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
