"""Reads an exported Standard MIDI File with mido and compares what it sees
with the take that was exported.

Usage: read_back_with_mido.py FILE.mid EXPECTED.json

EXPECTED.json: {"ticks_per_beat", "length", "tempo", "tracks": [{"name",
"channel", "program" (or null), "notes": [[start, end, pitch, velocity]],
"controls": [[tick, controller, value]]}]}. Exits 0 when everything matches,
3 with the differences on stderr otherwise.
"""

import json
import sys

import mido

# Distinct from the 1 of an uncaught exception, so a broken reader is not
# taken for a refused file.
MISMATCH = 3


def absolute(track):
    tick = 0
    for message in track:
        tick += message.time
        yield tick, message


def check_conductor(track, expected, problems):
    seen = list(absolute(track))
    names = [(t, m.name) for t, m in seen if m.type == "track_name"]
    if names != [(0, "Tempo")]:
        problems.append(f"conductor track names {names}, wanted [(0, 'Tempo')]")
    tempos = [(t, m.tempo) for t, m in seen if m.type == "set_tempo"]
    if tempos != [(0, expected["tempo"])]:
        problems.append(f"conductor tempos {tempos}, wanted [(0, {expected['tempo']})]")
    others = [m.type for _, m in seen
              if m.type not in ("track_name", "set_tempo", "end_of_track")
              and not (m.type == "text" and m.text == "")]
    if others:
        problems.append(f"conductor has unexpected events {others}")
    check_end(seen, expected["length"], "conductor", problems)


def check_end(seen, length, what, problems):
    if not seen or seen[-1][1].type != "end_of_track":
        problems.append(f"{what} does not end with end_of_track")
    elif seen[-1][0] != length:
        problems.append(f"{what} ends at {seen[-1][0]}, wanted {length}")


def check_part(index, track, expected, length, problems):
    what = f"track {index + 1} ({expected['name']})"
    seen = list(absolute(track))
    names = [(t, m.name) for t, m in seen if m.type == "track_name"]
    if names != [(0, expected["name"])] or seen[0][1].type != "track_name":
        problems.append(f"{what}: names {names}, wanted [(0, {expected['name']!r})] first")

    channel = expected["channel"]
    programs = [(t, m.channel, m.program) for t, m in seen if m.type == "program_change"]
    wanted_programs = [] if expected["program"] is None else [(0, channel, expected["program"])]
    if programs != wanted_programs:
        problems.append(f"{what}: programs {programs}, wanted {wanted_programs}")

    notes, sounding, controls = [], {}, []
    for tick, m in seen:
        if m.is_meta:
            if m.type not in ("track_name", "end_of_track") and not (
                    m.type == "text" and m.text == ""):
                problems.append(f"{what}: unexpected meta event {m}")
            continue
        if m.channel != channel:
            problems.append(f"{what}: {m} not on channel {channel}")
        if m.type == "note_on" and m.velocity > 0:
            sounding.setdefault(m.note, []).append((tick, m.velocity))
        elif m.type in ("note_off", "note_on"):
            started = sounding.get(m.note)
            if not started:
                problems.append(f"{what}: note off without note on at {tick}: {m}")
                continue
            start, velocity = started.pop(0)
            notes.append([start, tick, m.note, velocity])
        elif m.type == "control_change":
            controls.append([tick, m.control, m.value])
        elif m.type != "program_change":
            problems.append(f"{what}: unexpected message {m}")
    left = {k: v for k, v in sounding.items() if v}
    if left:
        problems.append(f"{what}: notes never released {left}")
    if sorted(notes) != sorted(expected["notes"]):
        problems.append(f"{what}: notes {sorted(notes)[:8]}..., wanted "
                        f"{sorted(expected['notes'])[:8]}... ({len(notes)} vs "
                        f"{len(expected['notes'])})")
    # Controllers at one tick keep their list order; across ticks they are in
    # time order.
    wanted_controls = sorted(expected["controls"], key=lambda c: c[0])
    if controls != wanted_controls:
        problems.append(f"{what}: controls {controls[:8]}..., wanted {wanted_controls[:8]}...")
    check_end(seen, length, what, problems)


def main():
    path, expectation = sys.argv[1], sys.argv[2]
    with open(expectation, encoding="utf-8") as f:
        expected = json.load(f)
    midi = mido.MidiFile(path)
    problems = []
    if midi.type != 1:
        problems.append(f"file type {midi.type}, wanted 1")
    if midi.ticks_per_beat != expected["ticks_per_beat"]:
        problems.append(f"ticks per beat {midi.ticks_per_beat}, wanted "
                        f"{expected['ticks_per_beat']}")
    if len(midi.tracks) != len(expected["tracks"]) + 1:
        problems.append(f"{len(midi.tracks)} tracks, wanted {len(expected['tracks']) + 1}")
    else:
        check_conductor(midi.tracks[0], expected, problems)
        for i, (track, wanted) in enumerate(zip(midi.tracks[1:], expected["tracks"])):
            check_part(i, track, wanted, expected["length"], problems)
    for p in problems:
        print(p, file=sys.stderr)
    return MISMATCH if problems else 0


if __name__ == "__main__":
    sys.exit(main())
