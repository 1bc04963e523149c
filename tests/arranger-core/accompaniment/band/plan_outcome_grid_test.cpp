// A grid of whole-band composes written out for a local before/after
// comparison of a change: the requests of the every-style end-to-end tests,
// slow practice with a guitar below each style's range (over chords, over a
// chord-less bar and over both), and the charts of the valid-chart tests.
// Each line holds a digest of the whole plan (bass, drums, warnings,
// sections, the guitar capture with every source score and the keyboard
// part) or of the refusal. Set VELLORAN_PLAN_GRID to a file path to write
// it; otherwise the case is skipped.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "accompaniment/band/band_fixture.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"

namespace velloran::arranger {
namespace {

using testing::builtin_manifest;
using testing::compose;
using testing::Request;

// The 64-bit FNV-1a hash. Its result depends on the bytes alone, so digests from two separate
// builds can be compared, which std::hash does not promise. The multiplication is meant to wrap
// around at 64 bits.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would otherwise widen to 0xFFFFFFFFFFFFFFC3 and
    // flip the upper bits of the hash as well.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  return hash;
}

// Appends one line per item, each opened by the tag and most by a letter for the kind of item. The
// tag keeps the composed part (gc) apart from the source scores (gs). Changing any format string
// here changes the digests, so two grids are comparable only if both were written with the same
// rendering.
void render_score(std::string& text, std::string_view tag, const CatalogGuitarScore& score) {
  const StrumAdmission& a = score.admission;
  text += fmt::format("{} schema {} policy {} tempo {} length {} tpq {} meter {}/{} points {}\n", tag,
                      score.guitar_schema, score.policy_revision, score.song_tempo, score.song_length,
                      score.ticks_per_quarter, score.numerator, score.denominator,
                      score.meter_points.size());
  // A missing slack is written as a dash, which keeps it distinct from a slack of zero.
  text += fmt::format("{} admission {} {} {} {} {} {} {}\n", tag,
                      a.tightest_pick_slack ? fmt::format("{}", *a.tightest_pick_slack) : "-",
                      a.note_count, a.gesture_count, a.planning_policy, a.ceiling_tempo, a.loop_flag,
                      a.optional_omissions.size());
  for (const HandPreparation& h : a.hand_preparations) {
    text += fmt::format("{} h {} {} {} {} {} {} {}\n", tag, h.from_span, h.to_span, h.release_tick,
                        h.next_onset, h.required_ticks, h.fret_shift, h.finger_changes);
  }
  for (const OptionalOmission& o : a.optional_omissions) {
    text += fmt::format("{} o {} {} {}\n", tag, o.chord_id, o.tick, o.message);
  }
  // Voicing contexts and controls enter by their number only, whereas the spans, notes and
  // gestures below enter by their content.
  text += fmt::format("{} contexts {} controls {}\n", tag, score.voicing_contexts.size(),
                      score.controls.size());
  for (const HarmonicSpan& s : score.harmonic_spans) {
    text += fmt::format("{} s {} {} {} {} {} {}\n", tag, s.chord_id, s.chord_symbol, s.start_tick,
                        s.end_tick, s.voicing_context_index, s.candidate_index);
  }
  // The note's position in the list counts too: the same notes in another order give another text
  // and so another digest.
  for (const GuitarNote& n : score.notes) {
    text += fmt::format("{} n {} {} {} {} {} {} {} {} {} {} {} {} {}\n", tag, n.chord_id,
                        n.section_id.value_or("-"), n.note_id, n.note_index, n.onset_tick,
                        n.release_tick, n.gesture_index, n.span_index, n.direction, n.string_index,
                        n.fret, n.pitch, n.velocity);
  }
  for (const GuitarGesture& g : score.gestures) {
    text += fmt::format("{} g {} {} {} {} {} {} {}\n", tag, g.index, g.span_index, g.first_onset,
                        g.last_onset, g.direction, g.optional_flag, fmt::join(g.note_ids, ","));
  }
  for (const RestControlRange& r : score.rest_control_ranges) {
    text += fmt::format("{} r {} {} {}\n", tag, r.start_tick, r.end_tick, r.kind);
  }
}

// Turns an outcome into the text that is hashed. A refusal becomes its whole message behind a
// fixed word, so a changed message shows up as a changed digest.
std::string plan_text(const base::Result<Accompaniment, std::string>& plan) {
  if (!plan) return "refused " + plan.error();
  // fmt prints a float with the shortest digits that read back as the same value, so even a tiny
  // change of tempo alters the text.
  std::string text = fmt::format("schema {} length {} tempo {} tpq {}\n", plan->schema_version,
                                 plan->length_ticks, plan->tempo_bpm, plan->ticks_per_quarter);
  for (const BassEvent& e : plan->bass_events) {
    // The role and articulation are written as their numbers, so renumbering those enumerators
    // changes digests even when the plan plays the same.
    text += fmt::format("b {} {} {} {} {} {} {} {} {} {} {}\n", e.chord.value_or("-"),
                        e.section.value_or("-"), e.start, e.duration, e.pitched, e.pitch, e.required,
                        static_cast<int>(e.role), static_cast<int>(e.articulation), e.energy,
                        e.velocity);
  }
  for (const DrumEvent& e : plan->drum_events) {
    text += fmt::format("d {} {} {} {} {} {} {} {} {} {}\n", e.chord_id.value_or("-"), e.section_id,
                        e.start, e.duration, e.accent, e.fill, e.articulation, e.voice, e.energy,
                        e.velocity);
  }
  for (const std::string& warning : plan->warnings) text += "w " + warning + "\n";
  for (const auto& part : plan->sections) {
    // The step id and the repetition of an occurrence are not written, so renaming a step does not
    // by itself show here.
    text += fmt::format("s {} {} {} {} {}\n", part.section_id, part.source_start, part.source_end,
                        part.performance_start, part.performance_end);
  }
  // A plan without a guitar adds no line at all, and the same holds for the keyboard below.
  if (plan->guitar_capture) {
    const GuitarCapture& capture = *plan->guitar_capture;
    text += fmt::format("guitar revision {} control {} segments {}\n", capture.revision,
                        capture.control_policy, capture.segments.size());
    render_score(text, "gc", capture.composition);
    for (const auto& [id, source] : capture.sources) {
      // Of the source's configuration only its presence is noted; its effect is seen through the
      // score, when there is one.
      text += fmt::format("source {} {} {} {}\n", id, source.start, source.end,
                          source.configuration.has_value());
      if (source.score) render_score(text, "gs", *source.score);
    }
  }
  if (plan->keyboard) {
    text += fmt::format("k {} {}\n", plan->keyboard->sources.size(), plan->keyboard->base_schema);
    for (const auto& [id, source] : plan->keyboard->sources) {
      text += fmt::format("ks {} {}\n", id, source.length_ticks);
      for (const KeyboardChordSlot& slot : source.slots) {
        text += fmt::format("kc {} {} {} {}\n", slot.symbol, slot.start, slot.end,
                            fmt::join(slot.voicing, ","));
      }
      for (const KeyboardNote& n : source.phrase.notes) {
        text += fmt::format("kn {} {} {} {} {}\n", n.start, n.end, n.note, n.velocity, n.hand);
      }
      for (const KeyboardSpan& p : source.phrase.pedal) text += fmt::format("kp {} {}\n", p.start, p.end);
      for (const KeyboardSpan& r : source.phrase.rests) text += fmt::format("kr {} {}\n", r.start, r.end);
    }
  }
  return text;
}

GenerationOptions full_band() {
  GenerationOptions options;
  options.guitar = GuitarConfiguration{};
  options.keyboard_mode = 1;
  return options;
}

Request style_request(const StyleManifest& manifest, sequencer::Song song, GenerationOptions options) {
  return Request{.song = std::move(song), .performance = {}, .manifest = manifest, .options = options};
}

// Composes one request and writes its name, its digest and its outcome. The digest is padded to 16
// hex digits. A refusal is cut to 120 characters for reading, but the digest covers the full
// message, so two long refusals can look alike and still differ. Each line is flushed, so the
// finished ones are in the file if a later compose brings the process down.
void write_line(std::ofstream& out, std::string_view name, const Request& request) {
  const auto plan = compose(request);
  out << fmt::format("{} {:016x} {}\n", name, fnv1a(plan_text(plan)),
                     plan ? "composed" : plan.error().substr(0, 120))
      << std::flush;
}

TEST(PlanOutcomeGrid, WritesEveryCase) {
  const char* path = std::getenv("VELLORAN_PLAN_GRID");
  if (path == nullptr) GTEST_SKIP() << "set VELLORAN_PLAN_GRID to write the plan grid";
  // Opening the stream empties an existing file, so the runs before and after a change need two
  // different paths.
  std::ofstream out(path);
  ASSERT_TRUE(out.good()) << path;
  // Walks the styles by number, which relies on the enumerators running from 0 to
  // kBuiltinStyleCount - 1 without a gap.
  for (std::size_t s = 0; s < kBuiltinStyleCount; ++s) {
    const StyleManifest& manifest = builtin_manifest(static_cast<BuiltinStyle>(s));
    const std::string style(builtin_style_id(static_cast<BuiltinStyle>(s)));
    const sequencer::TimeSignature meter = testing::style_meter(manifest);
    const float preferred = manifest.tempo.preferred_bpm;

    write_line(out, style + " whole",
               style_request(manifest,
                             testing::chart_song({.tempo = preferred, .meters = {meter}}), full_band()));

    Request aaba = style_request(
        manifest,
        testing::two_section_chart({.chart = "Cmaj7 | Am7 | Dm7 G7 | Cmaj7 | F | G7",
                                    .tempo = preferred,
                                    .meters = {{4, 4}, {4, 4}, {3, 4}}},
                                   2),
        full_band());
    // A is the first two bars and B the other four, so A twice, B once and A again make 2 + 2 + 4
    // + 2 = 10 performed bars.
    aaba.performance = {.steps = {{"a", "A", 2}, {"b", "B", 1}, {"a-again", "A", 1}}};
    aaba.options.chart_meter = ChartMeterSetting{};
    write_line(out, style + " aaba", aaba);

    // These options serve the arranged chart here and every row of the table below.
    GenerationOptions slow = full_band();
    slow.slow_practice = 1;
    slow.slow_practice_revision = 1;
    write_line(out, style + " sections",
               style_request(manifest,
                             testing::two_section_chart({.tempo = preferred, .meters = {meter}}, 2),
                             slow));

    // Slow practice below the style's floor with a guitar.
    struct Slow {
      std::string_view name;
      std::string_view chart;
      float tempo;
      bool chart_meter;
    };
    // The tempos sit on both sides of the style's lower limit. With a minimum of 60 BPM the floor
    // row plays at 59, the two-bar N.C. row at 59.5 and the last row at exactly 60, which still
    // counts as in range.
    const Slow below[] = {
        {"slow-chords", testing::kDefaultChart, 20.0f, false},
        {"slow-chords-floor", testing::kDefaultChart, manifest.tempo.minimum_bpm - 1.0f, false},
        {"slow-mixed", "N.C. | C | Am N.C.", 20.0f, false},
        {"slow-nc", "N.C.", 20.0f, false},
        {"slow-nc-two", "N.C. | N.C.", manifest.tempo.minimum_bpm - 0.5f, false},
        {"slow-nc-pulse", "N.C.", 20.0f, true},
        {"slow-mixed-pulse", "N.C. | C", 20.0f, true},
        {"slow-nc-in-range", "N.C.", manifest.tempo.minimum_bpm, false},
    };
    for (const Slow& c : below) {
      // The request holds its own copy of the slow options, so a chart meter set for one row does
      // not reach the next.
      Request request = style_request(
          manifest, testing::chart_song({.chart = c.chart, .tempo = c.tempo, .meters = {meter}}), slow);
      if (c.chart_meter) request.options.chart_meter = ChartMeterSetting{};
      write_line(out, fmt::format("{} {}", style, c.name), request);
    }
  }

  // The charts of the valid-chart tests and of the three refusals.
  {
    // No chord at all in a single 11/8 bar, with slow practice and a guitar but no keyboard. The
    // options start empty, so each one that matters is set below.
    Request request = style_request(
        testing::style_named("orchestral"),
        testing::chart_song({.chart = "N.C.", .tempo = 20.0f, .meters = {{11, 8}}}), {});
    request.options.slow_practice = 1;
    request.options.slow_practice_revision = 1;
    request.options.guitar = GuitarConfiguration{};
    write_line(out, "case1", request);
  }
  {
    // The second bar fits four entries, one of them N.C., into three eighths, and the section is
    // played three times. The seed needs more than 32 bits.
    Request request = style_request(
        testing::style_named("bebop"),
        testing::chart_song({.chart = "Cb | G D# N.C. C", .tempo = 181.73f, .meters = {{3, 8}}}), {});
    request.performance = {.steps = {{"a", "section-a", 3}}};
    request.options.seed = 4419571725339569739u;
    write_line(out, "case2", request);
  }
  {
    // The last bar spreads three chords over five beats, which do not divide evenly, and the chart
    // meter is switched on for it.
    Request request = style_request(
        testing::style_named("groove-metal"),
        testing::chart_song({.chart = "C | C | C | C | C | C C C", .tempo = 167.01f, .meters = {{5, 4}}}),
        {});
    request.options.chart_meter = ChartMeterSetting{};
    request.options.bass_touch_mode = 1;
    write_line(out, "case3", request);
  }
  // A stream that fails once stays failed, so this single check covers every line written above.
  EXPECT_TRUE(out.good());
}

}  // namespace
}  // namespace velloran::arranger
