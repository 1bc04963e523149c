"""Writes a three-note chord as a MIDI file with mido and renders it from a
SoundFont bank with the fluidsynth program, as raw interleaved binary32.

usage: soundfont_reference.py FLUIDSYNTH BANK DIRECTORY
writes DIRECTORY/chord.mid and DIRECTORY/chord.raw
"""

import os
import subprocess
import sys

import mido


def main():
    fluidsynth, bank, directory = sys.argv[1:4]
    midi_path = os.path.join(directory, "chord.mid")
    raw_path = os.path.join(directory, "chord.raw")
    song = mido.MidiFile(ticks_per_beat=480)  # 120 beats a minute: 960 ticks a second
    track = mido.MidiTrack()
    song.tracks.append(track)
    track.append(mido.Message("program_change", channel=0, program=0, time=0))
    for key in (60, 64, 67):
        track.append(mido.Message("note_on", channel=0, note=key, velocity=100, time=0))
    for i, key in enumerate((60, 64, 67)):
        track.append(mido.Message("note_off", channel=0, note=key, velocity=0, time=960 if i == 0 else 0))
    track.append(mido.MetaMessage("end_of_track", time=1920))
    song.save(midi_path)
    subprocess.run([fluidsynth, "-ni", "-R", "0", "-C", "0", "-r", "48000", "-O", "float", "-F", raw_path,
                    bank, midi_path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print(os.path.getsize(raw_path))


if __name__ == "__main__":
    main()
