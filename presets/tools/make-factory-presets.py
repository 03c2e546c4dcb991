#!/usr/bin/env python3
"""Writes Wendlethorn's factory preset files (resources/presets/*.plist).

Each preset is built here from a readable description of its grid, so the shipped files can be
reviewed and regenerated. Run from anywhere:

    presets/tools/make-factory-presets.py            # rewrite the files
    presets/tools/make-factory-presets.py --check    # also play each preset for 32 bars
                                                     # through wendlethorn-render and print
                                                     # what it does

The grid is 64 eight-byte node records, row 0 (the bottom row) first, each row from column 0:
  byte 0  drop * 2 + enabled      byte 4  spawnDirection * 16 + spawnFrequency
  byte 1  note                    byte 5  absorb
  byte 2  velocity                byte 6  speed
  byte 3  direction               byte 7  bypassed (bit 0)
"""

import argparse
import plistlib
import random
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

# Direction commands.
NO_CHANGE, TURN_RIGHT, TURN_LEFT, REVERSE, NORTH, SOUTH, EAST, WEST, RANDOM = range(9)
# Speed commands: absolute step lengths, then relative changes.
KEEP, S32, S16, S3_32, S8, S3_16, S4, S3_8, S2, S3_4, S1 = range(11)
FASTER2, SLOWER2, FASTER3_2, SLOWER3_2 = range(11, 15)
# Spawn rules.
NEVER, ONCE, EVERY_BAR, EVERY_2_BARS, EVERY_3_BARS, EVERY_4_BARS, ON_ENTER = range(7)
# Spawn directions.
SPAWN_NORTH, SPAWN_SOUTH, SPAWN_EAST, SPAWN_WEST, SPAWN_RANDOM = range(5)

SCALES = {
    "Major": [0, 2, 4, 5, 7, 9, 11],
    "Major Pentatonic": [0, 2, 4, 7, 9],
    "Minor Pentatonic": [0, 3, 5, 7, 10],
    "Dorian": [0, 2, 3, 5, 7, 9, 10],
    "Mixolydian": [0, 2, 4, 5, 7, 9, 10],
    "Phrygian Dominant": [0, 1, 4, 5, 7, 8, 10],
}
C, D, E, F, G, A, B = 0, 2, 4, 5, 7, 9, 11


@dataclass
class Node:
    enabled: bool = False
    drop: int = 0
    note: int = 0
    velocity: int = 96
    direction: int = NO_CHANGE
    spawn_frequency: int = NEVER
    spawn_direction: int = SPAWN_NORTH
    absorb: int = 0
    speed: int = KEEP
    bypassed: bool = False

    def record(self):
        assert 0 <= self.drop <= 100 and 0 <= self.absorb <= 100
        assert 0 <= self.note <= 127 and 0 <= self.velocity <= 127
        assert self.direction <= 8 and self.speed <= 14
        assert self.spawn_frequency <= 6 and self.spawn_direction <= 4
        assert not self.enabled or (self.note >= 1 and self.velocity >= 1)
        return bytes([
            self.drop * 2 + int(self.enabled), self.note, self.velocity, self.direction,
            self.spawn_direction * 16 + self.spawn_frequency, self.absorb, self.speed,
            int(self.bypassed)])


@dataclass
class Grid:
    nodes: list = field(default_factory=lambda: [[Node() for _ in range(8)] for _ in range(8)])

    def __getitem__(self, rc):
        row, col = rc
        return self.nodes[row][col]

    def fill(self, scale, root, octave, degree_of):
        """Pitches every node the way the editor's scale fill does; degree_of(row, col) -> k."""
        intervals = SCALES[scale]
        base = root + 12 * (octave + 1)
        for row in range(8):
            for col in range(8):
                k = degree_of(row, col)
                note = base + 12 * (k // len(intervals)) + intervals[k % len(intervals)]
                self.nodes[row][col].note = min(max(note, 1), 127)

    def spawner(self, row, col, rule, direction, speed=KEEP):
        """Makes a node start sweeps heading `direction`, shaped by its speed command."""
        node = self.nodes[row][col]
        node.spawn_frequency, node.spawn_direction, node.speed = rule, direction, speed

    def set_row(self, row, **fields):
        for col in range(8):
            for name, value in fields.items():
                setattr(self.nodes[row][col], name, value)

    def play_row(self, row, notes, velocity=96):
        """Enables the nodes of a row that get a note; None leaves a node silent."""
        for col, note in enumerate(notes):
            node = self.nodes[row][col]
            if note is not None:
                node.note, node.enabled, node.velocity = note, True, velocity

    def blob(self):
        data = b"".join(self.nodes[r][c].record() for r in range(8) for c in range(8))
        assert len(data) == 512
        return data


@dataclass
class Preset:
    file_name: str
    name: str
    tempo: float
    grid: Grid
    knobs: dict
    cursor_limit: int = 16
    spawn_limit: int = 0
    spawn_steal: bool = False
    bypass_wall: bool = False

    def plist(self):
        assert 40 <= self.tempo <= 240
        knob_names = ["earth", "air", "fire", "water", "alacrity", "bravado", "chemistry",
                      "dispersion"]
        assert sorted(self.knobs) == sorted(knob_names)
        assert all(0.0 <= v <= 1.0 for v in self.knobs.values())
        return {
            "version": 1,
            "name": self.name,
            "tempo": float(self.tempo),
            "sequencer": {
                "wendlethornGrid": self.grid.blob(),
                "wendlethornSpawnLimit": self.spawn_limit,
                "wendlethornCursorLimit": self.cursor_limit,
                "wendlethornSpawnSteal": self.spawn_steal,
                "wendlethornBypassWall": self.bypass_wall,
            },
            "instrument": {
                "wendlethornInstrumentParams": {k: float(self.knobs[k]) for k in knob_names},
            },
        }


def knobs(earth, air, fire, water, alacrity, bravado, chemistry, dispersion):
    return dict(earth=earth, air=air, fire=fire, water=water, alacrity=alacrity,
                bravado=bravado, chemistry=chemistry, dispersion=dispersion)


def slow_field():
    """A pad drifting over a D Dorian field in which only the notes of Dm9 (D F A C E) sound.

    Two sweeps crawl in half notes along a square loop (rows 1-5, columns 1-5, turned at its
    corners), a third falls down column 3 in whole notes through a bass line well below the
    field (D, A, F, C, E), and every four bars a quarter-note phrase sighs downward across
    row 3 and is absorbed at its end. Drops thin the field so
    each pass voices the chord differently. Slow attack, wide stereo, rotating detune and a
    long echo turn the overlapping notes into a slowly shifting chord.
    """
    g = Grid()
    g.fill("Dorian", D, 3, lambda r, c: r + c)
    chord = {D, F, A, C, E}
    for r in range(8):
        for c in range(8):
            n = g[r, c]
            n.enabled = n.note % 12 in chord
            n.velocity = 70 + 5 * ((r * 3 + c) % 5)
            n.drop = 15 if n.enabled else 0
    for r, note in enumerate([38, 45, 41, 48, 38, 45, 40, 50]):
        g[r, 3].note, g[r, 3].enabled = note, True
    g.spawner(0, 0, ONCE, SPAWN_EAST, S2)
    g.spawner(5, 4, ONCE, SPAWN_WEST, S2)
    g[0, 5].direction = NORTH
    g[1, 5].direction = NORTH
    g[5, 5].direction = WEST
    g[5, 1].direction = SOUTH
    g[1, 1].direction = EAST
    g.spawner(7, 3, ONCE, SPAWN_SOUTH, S1)
    g.spawner(3, 7, EVERY_4_BARS, SPAWN_WEST, S4)
    g[3, 0].absorb = 100
    return Preset("01 Slow Field.plist", "Slow Field", 72, g,
                  knobs(earth=0.3, air=0.2, fire=0.7, water=0.45, alacrity=0.08, bravado=0.15,
                        chemistry=0.2, dispersion=0.78),
                  cursor_limit=5)


def pluck_cascade():
    """Falling plucked arpeggios launched by "On Enter" spawners along the top row.

    One sweep runs along the top row in eighths, playing a rising F major pentatonic line. At
    columns 1, 4 and 6 (a 3-3-2 pattern) it triggers "On Enter" spawners that send a sweep
    South; row 6 speeds each one up to sixteenths and row 0 absorbs it, so every bar three
    descending runs cascade from the melody, each with a few notes dropped at random. The
    echo time is a dotted eighth at this tempo.
    """
    g = Grid()
    g.fill("Major Pentatonic", F, 3, lambda r, c: r + c)
    for r in range(8):
        for c in range(8):
            g[r, c].velocity = 64 + 6 * r
    g.set_row(7, enabled=True, velocity=84)
    g.spawner(7, 0, ONCE, SPAWN_EAST, S8)
    for col in (1, 4, 6):
        g.spawner(7, col, ON_ENTER, SPAWN_SOUTH)
        g[6, col].speed = S16
        g[0, col].absorb = 100
        for row in range(7):
            g[row, col].enabled = True
            g[row, col].drop = 0 if row in (0, 6) else 22
    return Preset("02 Pluck Cascade.plist", "Pluck Cascade", 104, g,
                  knobs(earth=0.12, air=0.05, fire=0.55, water=0.4, alacrity=0.88,
                        bravado=0.55, chemistry=0.35, dispersion=0.43),
                  cursor_limit=8, spawn_steal=True)


def wall_rhythms():
    """Interlocking loops of 3, 4, 5 and 7 eighths, fenced off by walls, in A minor.

    With bypassed nodes as walls each sweep loops inside its own stretch of a row: 3 and 4
    nodes in row 1, 5 in row 3, 7 in row 5, so the accents drift against the bar and only
    line up again after 420 eighths. Row 7 adds a slow six-quarter bell line with many rests.
    Short resonant plucks with noise make the loops sound like tuned drums.
    """
    g = Grid()
    for r, c in [(1, 3), (3, 5), (5, 7), (7, 6)]:
        g[r, c].bypassed = True
    starts = [(1, 0), (1, 4), (3, 0), (5, 0)]
    for r, c in starts:
        g.spawner(r, c, ONCE, SPAWN_EAST, S8)
    g.play_row(1, [45, None, 52, None, 57, None, 60, 64], velocity=80)
    g.play_row(3, [64, None, None, 67, None, None, None, None], velocity=78)
    g.play_row(5, [69, None, 72, None, 76, None, 74, None], velocity=72)
    for r, c in starts:
        g[r, c].velocity = 112
    g[1, 7].drop = 40
    g[5, 6].drop = 30
    g.spawner(7, 0, ONCE, SPAWN_EAST, S4)
    g.play_row(7, [81, 84, 79, 88, 86, 76, None, None], velocity=70)
    for c in range(6):
        g[7, c].drop = 45
    return Preset("03 Wall Rhythms.plist", "Wall Rhythms", 112, g,
                  knobs(earth=0.35, air=0.55, fire=0.4, water=0.15, alacrity=0.97,
                        bravado=0.8, chemistry=0.6, dispersion=0.2),
                  cursor_limit=6, bypass_wall=True)


def pentatonic_walk():
    """Two sweeps wander at random through an E minor pentatonic field.

    The field climbs one scale step per node to the North or East, so a sweep that turns at
    random plays a melody that moves mostly by step, with a leap when it wraps around an edge.
    Half of the nodes (chosen once, with a fixed seed) turn sweeps at random, the others let
    them run on, giving short scale runs between turns; drops leave rests. The two sweeps
    start at opposite corners, and each corner sets the speed of any sweep passing it
    (eighths at the bottom left, quarters at the top right), so the voices swap pace now and
    then.
    """
    g = Grid()
    g.fill("Minor Pentatonic", E, 3, lambda r, c: r + c)
    rng = random.Random(4)
    for r in range(8):
        for c in range(8):
            n = g[r, c]
            n.enabled = True
            n.velocity = rng.randrange(68, 112)
            n.drop = 18
            n.direction = RANDOM if rng.random() < 0.5 else NO_CHANGE
    g.spawner(0, 0, ONCE, SPAWN_NORTH, S8)
    g.spawner(7, 7, ONCE, SPAWN_SOUTH, S4)
    return Preset("04 Pentatonic Walk.plist", "Pentatonic Walk", 96, g,
                  knobs(earth=0.25, air=0.08, fire=0.35, water=0.3, alacrity=0.62,
                        bravado=0.45, chemistry=0.5, dispersion=0.34),
                  cursor_limit=2)


def arpeggio_lattice():
    """A sixteenth-note arpeggio snaking through a lattice of stacked thirds over a 7-beat bass.

    Rows 2-7 hold D Dorian arpeggios in thirds, each row starting one degree higher, so the
    rows sound as Dm11, Em7, Fmaj9 … A sweep snakes through them in sixteenths: East along
    one row, North at the end, West along the next, and from the top it bridges over the two
    bypassed nodes of column 0 back to row 2, a three-bar cycle. Row 0 is a bass line of seven
    quarter notes looping against it, so the two meet differently each time round. The echo
    is three sixteenths long.
    """
    g = Grid()
    dorian = SCALES["Dorian"]
    for r in range(2, 8):
        for c in range(8):
            degree = (r - 2) + 2 * c
            g[r, c].note = 50 + 12 * (degree // 7) + dorian[degree % 7]
            g[r, c].enabled = True
            g[r, c].velocity = 100 if c % 4 == 0 else 78
    for r in range(2, 8):
        east_bound = r % 2 == 0
        g[r, 7 if east_bound else 0].direction = NORTH
        g[r, 0 if east_bound else 7].direction = EAST if east_bound else WEST
    g.spawner(2, 0, ONCE, SPAWN_EAST, S16)
    g[0, 0].bypassed = True
    g[1, 0].bypassed = True
    g.play_row(0, [None, 38, 45, 48, 50, 45, 43, 41], velocity=104)
    g.spawner(0, 1, ONCE, SPAWN_EAST, S4)
    return Preset("05 Arpeggio Lattice.plist", "Arpeggio Lattice", 128, g,
                  knobs(earth=0.3, air=0.04, fire=0.5, water=0.3, alacrity=0.75, bravado=0.6,
                        chemistry=0.55, dispersion=0.35),
                  cursor_limit=2)


def echo_drone():
    """A low D drone in whole notes with sparse high bells drowning in echo.

    Two sweeps move one node per whole note along rows 0 and 1, holding roots and fifths
    around D that change every four seconds. Every two bars a third sweep crosses row 6 in
    quarter notes and is absorbed at its end; more than half of its notes are dropped, so
    only a few bells ring out into a long, heavily fed-back, slowly rotating echo.
    """
    g = Grid()
    g.play_row(0, [38, 38, 45, 38, 43, 38, 45, 36], velocity=96)
    g.play_row(1, [50, 57, 55, 57, 53, 57, 52, 55], velocity=72)
    g.play_row(6, [74, 81, 76, 77, 84, 81, 79, 86], velocity=66)
    g.spawner(0, 0, ONCE, SPAWN_EAST, S1)
    g.spawner(1, 0, ONCE, SPAWN_EAST, S1)
    g.spawner(6, 0, EVERY_2_BARS, SPAWN_EAST, S4)
    for c in range(8):
        g[6, c].drop = 55
    g[6, 7].absorb = 100
    return Preset("06 Echo Drone.plist", "Echo Drone", 60, g,
                  knobs(earth=0.65, air=0.3, fire=0.75, water=0.7, alacrity=0.3, bravado=0.3,
                        chemistry=0.12, dispersion=0.75),
                  cursor_limit=4)


def swarm():
    """A self-renewing swarm in E Phrygian dominant.

    Four spawners launch sweeps in random directions every one or two bars. Scattered nodes
    speed sweeps up or slow them down by 2x or 3/2x, others turn them at random or absorb
    them now and then, and when five are running a new sweep takes over the oldest, so the
    texture keeps changing density and pace without ever filling up. Many notes are dropped.
    """
    g = Grid()
    g.fill("Phrygian Dominant", E, 3, lambda r, c: r + c)
    rng = random.Random(7)
    commands = [FASTER2, SLOWER2, FASTER3_2, SLOWER3_2]
    for r in range(8):
        for c in range(8):
            n = g[r, c]
            n.enabled = True
            n.velocity = rng.randrange(60, 115)
            n.drop = 40
            roll = rng.random()
            if roll < 0.16:
                n.speed = commands[rng.randrange(4)]
            elif roll < 0.32:
                n.direction = RANDOM
            elif roll < 0.42:
                n.absorb = 30
    for (r, c), rule in {(1, 1): EVERY_BAR, (6, 2): EVERY_2_BARS, (2, 6): EVERY_2_BARS,
                         (5, 5): EVERY_BAR}.items():
        g.spawner(r, c, rule, SPAWN_RANDOM, S8)
        g[r, c].absorb, g[r, c].direction = 0, NO_CHANGE
    return Preset("07 Swarm.plist", "Swarm", 100, g,
                  knobs(earth=0.15, air=0.2, fire=0.6, water=0.35, alacrity=0.9, bravado=0.7,
                        chemistry=0.7, dispersion=0.6),
                  cursor_limit=5, spawn_steal=True)


def clockwork():
    """Four G Mixolydian phrases on cycles of 1, 2, 3 and 4 bars, meeting every 12 bars.

    Each phrase is one row, launched from column 0 by its own bar rule and absorbed at
    column 7: a bass figure in eighths every bar, a quarter-note line lasting two bars every
    two bars, a one-bar answer every three bars and a sixteenth-note flourish every four. The
    layers combine differently from bar to bar like the wheels of a clock.
    """
    g = Grid()
    rows = [
        (0, EVERY_BAR, S8, [43, None, 50, None, 43, 41, None, 38], 104),
        (2, EVERY_2_BARS, S4, [59, 62, 65, 67, 65, 62, 60, 59], 80),
        (4, EVERY_3_BARS, S8, [74, 72, 71, 69, 67, None, 65, 67], 88),
        (6, EVERY_4_BARS, S16, [79, 81, 83, 86, 83, 81, 79, 74], 76),
    ]
    for row, rule, speed, notes, velocity in rows:
        g.play_row(row, notes, velocity)
        g.spawner(row, 0, rule, SPAWN_EAST, speed)
        g[row, 7].absorb = 100
    return Preset("08 Clockwork.plist", "Clockwork", 112, g,
                  knobs(earth=0.4, air=0.02, fire=0.3, water=0.22, alacrity=0.85, bravado=0.62,
                        chemistry=0.45, dispersion=0.28),
                  cursor_limit=8)


PRESETS = [slow_field, pluck_cascade, wall_rhythms, pentatonic_walk, arpeggio_lattice,
           echo_drone, swarm, clockwork]


def report(preset, render, bars=32):
    """Plays the written preset file through wendlethorn-render and prints what it does: notes
    per bar and pitch range. True when every bar has a note."""
    rate = 48000
    with tempfile.TemporaryDirectory() as folder:
        events = Path(folder) / "events.tsv"
        done = subprocess.run([str(render), "--preset", str(preset.path), "--bars", str(bars),
                               "--tail", "0", "--sample-rate", str(rate), "--quiet",
                               "--out", str(Path(folder) / "out.wav"), "--events", str(events)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"{render} failed on {preset.path}: {done.stderr.strip()}")
        lines = [line.split("\t") for line in events.read_text().splitlines() if line]
    # The sequencer starts after a 1024-frame warm-up; a bar is eight eighth notes.
    bar_frames = 240 * rate / round(preset.tempo)
    per_bar = [0] * bars
    pitches = set()
    for time, status, note, velocity in lines:
        if int(status) & 0xF0 == 0x90 and int(velocity) > 0:
            bar = int((int(time) - 1024) // bar_frames)
            if 0 <= bar < bars:
                per_bar[bar] += 1
            pitches.add(int(note))
    names = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
    name = lambda n: f"{names[n % 12]}{n // 12 - 1}"
    span = f"{name(min(pitches))}-{name(max(pitches))}" if pitches else "none"
    print(f"{preset.name}: {sum(per_bar)} notes in {bars} bars "
          f"(per bar min {min(per_bar)}, max {max(per_bar)}), {len(pitches)} pitches {span}")
    print("   notes per bar:", " ".join(str(n) for n in per_bar))
    return min(per_bar) > 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path,
                        default=Path(__file__).resolve().parents[2] / "resources" / "presets")
    parser.add_argument("--check", action="store_true",
                        help="play each written preset through wendlethorn-render and report")
    parser.add_argument("--render", type=Path,
                        default=Path(__file__).resolve().parents[2] / "build" / "cli" /
                        "wendlethorn-render",
                        help="the wendlethorn-render to play them with (default: the build tree's)")
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    ok = True
    for make in PRESETS:
        preset = make()
        preset.path = args.out / preset.file_name
        with open(preset.path, "wb") as f:
            plistlib.dump(preset.plist(), f, fmt=plistlib.FMT_XML, sort_keys=False)
        if args.check:
            ok = report(preset, args.render) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
