/*
 * Turns bass roles, articulations and errors into text, translates harmony errors into bass
 * errors, and puts bass notes into time order. Errors travel as a kind plus an optional payload,
 * and the wording is built only when display is called. A harmony error that is converted here
 * therefore reads like any other bass error.
 */
#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace velloran::arranger {

std::string_view bass_role_name(BassRole role) {
  switch (role) {
    case BassRole::Root: return "Root";
    case BassRole::Fifth: return "Fifth";
    case BassRole::Octave: return "Octave";
    case BassRole::Third: return "Third";
    case BassRole::PassingTone: return "PassingTone";
    case BassRole::Approach: return "Approach";
    case BassRole::GhostNote: return "GhostNote";
    case BassRole::Sustain: return "Sustain";
  }
  // Reached only by a value that has no case above. Leaving out a default lets compilers warn
  // about an enumerator that is not handled.
  return "Unknown";
}

std::string_view bass_articulation_name(BassArticulation articulation) {
  switch (articulation) {
    case BassArticulation::Finger: return "Finger";
    case BassArticulation::Pick: return "Pick";
    case BassArticulation::PalmMute: return "PalmMute";
    case BassArticulation::Slap: return "Slap";
    case BassArticulation::Pop: return "Pop";
    case BassArticulation::Ghost: return "Ghost";
    case BassArticulation::Legato: return "Legato";
    case BassArticulation::Sustain: return "Sustain";
  }
  return "Unknown";
}

std::string debug_optional_role(std::optional<BassRole> role) {
  if (!role) return "None";
  return fmt::format("Some({})", bass_role_name(*role));
}

namespace {

// -1, 0 or 1; unordered values compare as equal.
int partial_compare(float a, float b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

}  // namespace

void sort_bass_line_notes(std::vector<BassLineNote>& notes) {
  // Notes with equal times keep their incoming order. With equal starts the earlier end goes
  // first, so 1.0 to 1.2 precedes 1.0 to 1.5. Times should be finite, because NaN ties with
  // everything and such ties are not transitive, as the sort requires.
  std::stable_sort(notes.begin(), notes.end(), [](const BassLineNote& a, const BassLineNote& b) {
    const int by_start = partial_compare(a.start, b.start);
    if (by_start != 0) return by_start < 0;
    return partial_compare(a.end, b.end) < 0;
  });
}

std::string BassError::display() const {
  // Kinds whose text names no value ignore the payload.
  switch (kind) {
    case BassErrorKind::InvalidTiming: return "invalid bass timing";
    case BassErrorKind::InvalidRoot: return fmt::format("invalid root: {}", payload);
    case BassErrorKind::InvalidChordName: return fmt::format("invalid chord name: {}", payload);
    case BassErrorKind::UnsupportedChordQuality:
      return fmt::format("unsupported chord quality: {}", payload);
    case BassErrorKind::InvalidDegree: return fmt::format("invalid degree: {}", payload);
    case BassErrorKind::NoBassPosition: return "no bass position found";
    case BassErrorKind::NoBassLineEvents: return "no bass line events generated";
  }
  return "invalid bass timing";
}

std::string fmt_bass_error(const BassError& error) { return error.display(); }

BassError bass_error_from_harmony(const harmony::HarmonyError& error) {
  switch (error.kind) {
    case harmony::HarmonyErrorKind::InvalidRoot:
      return {BassErrorKind::InvalidRoot, error.payload};
    case harmony::HarmonyErrorKind::InvalidChordName:
      return {BassErrorKind::InvalidChordName, error.payload};
    case harmony::HarmonyErrorKind::UnsupportedChordQuality:
      return {BassErrorKind::UnsupportedChordQuality, error.payload};
    case harmony::HarmonyErrorKind::InvalidDegree:
      return {BassErrorKind::InvalidDegree, error.payload};
    default:
      // Harmony kinds without a bass counterpart pass on their full display text instead of the
      // payload, so the message reads "invalid degree: " followed by the harmony wording.
      return {BassErrorKind::InvalidDegree, error.display()};
  }
}

}  // namespace velloran::arranger
