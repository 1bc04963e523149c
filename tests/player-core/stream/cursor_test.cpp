/*
 * Drives run_cursor block by block against a fake instrument that logs its calls, so the order of
 * stops, chases, dispatches and renders can be checked together with the frame they fall on. The
 * cursor state lives in a fixture and carries over between blocks, which is how a test builds up a
 * position before it changes the tempo, host position, revision or transport. At 48000 Hz the
 * shared bar lasts 96000 frames, 24000 per quarter, and many expected numbers follow from that.
 * The last tests leave the cursor aside and check how finish_score trims and rejects notes, and
 * how the pedal and chart lookups treat their edges.
 */
#include "player-core/stream/cursor.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "test-support/counting_allocator.hpp"

namespace velloran::player {
namespace {

// One struct serves all four kinds of call, so a field means something only for its own kind: mode
// for Stop, tick for Chase, entry and offset for Dispatch, frames for Render. The instrument fills
// it by position, so a moved field must be matched in its push_back calls.
struct Call {
  enum class Kind { Stop, Chase, Dispatch, Render } kind;
  StopMode mode = StopMode::TransportStopped;
  double tick = 0.0;
  ScoreEntry entry{};
  std::size_t offset = 0;
  std::size_t frames = 0;
  std::uint64_t frame = 0;  // the instrument's own frame count when called
};

// Records what the cursor asks of it; renders ones so that the tests can
// see which frames were rendered.
struct RecordingInstrument {
  double rate = 48000.0;
  std::uint8_t kind = 0;
  std::vector<Call> calls;
  std::uint64_t frames_rendered = 0;

  // Reserving up front keeps the log itself from allocating, since ASubBlockAllocatesNothing
  // counts allocations while calls are being logged.
  RecordingInstrument() { calls.reserve(4096); }
  std::uint8_t instrument_kind() const { return kind; }
  double sample_rate() const { return rate; }
  void stop_hands(StopMode mode, void*) { calls.push_back({Call::Kind::Stop, mode, 0, {}, 0, 0, frames_rendered}); }
  void chase_hands(const PreparedScore&, double tick, void*) {
    calls.push_back({Call::Kind::Chase, {}, tick, {}, 0, 0, frames_rendered});
  }
  void dispatch_score_entry(const PreparedScore&, const ScoreEntry& entry, std::size_t offset, void*) {
    calls.push_back({Call::Kind::Dispatch, {}, 0, entry, offset, 0, frames_rendered});
  }
  void render(std::span<float> left, std::span<float> right) {
    for (float& s : left) s = 1.0f;
    for (float& s : right) s = 1.0f;
    // Logged before the counter moves on, so frame is the first frame of this render.
    calls.push_back({Call::Kind::Render, {}, 0, {}, 0, left.size(), frames_rendered});
    frames_rendered += left.size();
  }
  std::size_t count(Call::Kind kind) const {
    std::size_t n = 0;
    for (const Call& c : calls) n += c.kind == kind;
    return n;
  }
};

// void is the event type here, matching the void* parameters and run_cursor<void>; these tests
// mirror no events and pass null.
static_assert(CursorInstrument<RecordingInstrument, void>);

// One 4/4 bar at 960 ticks per quarter and 120 BPM.
PreparedScore bar_score(std::vector<ScoreNote> notes) {
  PreparedScore score;
  score.length = 3840;
  score.tempo = 120.0f;
  score.ticks_per_quarter = 960;
  score.notes = std::move(notes);
  // finish_score derives the on and off entries from the notes: none are given here, yet the tests
  // see them dispatched. EXPECT is used because ASSERT needs a function that returns void.
  EXPECT_TRUE(finish_score(score).has_value());
  return score;
}

ScoreNote note(std::uint64_t start, std::uint64_t end, std::uint8_t key) {
  ScoreNote n;
  n.start = start;
  n.end = end;
  n.key = key;
  n.velocity = 100;
  return n;
}

struct Fixture {
  RecordingInstrument instrument;
  CursorState cursor;
  std::vector<float> left = std::vector<float>(512), right = std::vector<float>(512);

  void block(const PreparedScore& score, std::uint64_t revision, const CursorTransport& transport, std::size_t frames = 512) {
    // frames must not exceed the 512 samples of the buffers, because first() requires that many
    // elements.
    run_cursor<void>(cursor, instrument, score, revision, transport, std::span(left).first(frames),
                     std::span(right).first(frames), nullptr);
  }
};

// With neither tempo nor position from the host, the cursor uses the score's 120 BPM and runs on
// from its own position.
const CursorTransport kPlaying{true, std::nullopt, std::nullopt};

TEST(PlaybackCursor, LoopsOneBarIn96000FramesAndReleasesTheLastNoteBeforeTheFirstStarts) {
  const PreparedScore score = bar_score({note(0, 960, 60), note(2880, 3840, 64)});
  Fixture f;
  std::size_t blocks = 0;
  // 96512 is not a multiple of 512, so the loop ends after 189 blocks, at 96768 frames.
  while (f.instrument.frames_rendered < 96000 + 512) {
    f.block(score, 1, kPlaying);
    ++blocks;
  }
  EXPECT_EQ(f.cursor.frames_per_quarter, 24000.0);
  // Entries dispatched in order: on 60 @0, off 60 @24000, on 64 @72000,
  // off 64 @96000 (before the wrap), then on 60 @0 again.
  std::vector<std::pair<EntryKind, std::uint64_t>> seen;
  // The instrument's frame count does not wrap with the loop, so the second pass starts at 96000
  // and not at 0.
  for (const Call& c : f.instrument.calls) {
    if (c.kind == Call::Kind::Dispatch) seen.emplace_back(c.entry.kind, c.frame);
  }
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[0], std::pair(EntryKind::NoteOn, std::uint64_t{0}));
  // Frame 24000 lies inside a block (46 * 512 + 448), so seeing the off exactly there shows that
  // the block is rendered in two pieces around the entry.
  EXPECT_EQ(seen[1], std::pair(EntryKind::NoteOff, std::uint64_t{24000}));
  EXPECT_EQ(seen[2], std::pair(EntryKind::NoteOn, std::uint64_t{72000}));
  EXPECT_EQ(seen[3], std::pair(EntryKind::NoteOff, std::uint64_t{96000}));
  EXPECT_EQ(seen[4], std::pair(EntryKind::NoteOn, std::uint64_t{96000}));
  EXPECT_EQ(f.instrument.count(Call::Kind::Chase), 1u);  // only the start relocated
  // 189 blocks give 96768 frames, which leaves a position of 768 after one wrap.
  EXPECT_EQ(f.cursor.position, (blocks * 512) % 96000);
}

TEST(PlaybackCursor, ATempoChangeKeepsTheMusicalPlace) {
  const PreparedScore score = bar_score({note(0, 960, 60)});
  Fixture f;
  // With the loop below this makes 24 blocks of 500 frames: 12000 frames, or half a quarter at 120
  // BPM, which is tick 480.
  f.block(score, 1, {true, 120.0, std::nullopt}, 500);
  for (int i = 0; i < 23; ++i) f.block(score, 1, {true, 120.0, std::nullopt}, 500);
  ASSERT_EQ(f.cursor.position, 12000u);
  f.instrument.calls.clear();
  // At 60 BPM a quarter takes 48000 frames, so tick 480 moves to frame 24000, and the 10 frames
  // rendered here bring it to 24010.
  f.block(score, 1, {true, 60.0, std::nullopt}, 10);
  ASSERT_FALSE(f.instrument.calls.empty());
  // The chase is the first call, so no stop cuts the sounding notes on a tempo change.
  EXPECT_EQ(f.instrument.calls[0].kind, Call::Kind::Chase);
  EXPECT_EQ(f.instrument.calls[0].tick, 480.0);
  EXPECT_EQ(f.cursor.position, 24010u);
  EXPECT_EQ(f.cursor.frames_per_quarter, 48000.0);
}

struct HostCase {
  const char* name;
  double host_offset_frames;  // from the cursor's own position
  bool relocates;
};

class HostPosition : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostPosition, OneFrameAwayContinuesTwoFramesAwayRelocates) {
  const PreparedScore score = bar_score({note(0, 3000, 60)});
  Fixture f;
  f.block(score, 1, {true, 120.0, 0.0}, 512);
  f.block(score, 1, {true, 120.0, 512.0 / 24000.0}, 512);
  ASSERT_EQ(f.cursor.position, 1024u);
  f.instrument.calls.clear();
  // The host reports its position in quarters, hence the division by 24000 frames.
  const double host = (1024.0 + GetParam().host_offset_frames) / 24000.0;
  f.block(score, 1, {true, 120.0, host}, 512);
  const bool stopped = f.instrument.count(Call::Kind::Stop) == 1;
  const bool chased = f.instrument.count(Call::Kind::Chase) == 1;
  EXPECT_EQ(stopped, GetParam().relocates);
  EXPECT_EQ(chased, GetParam().relocates);
  if (GetParam().relocates) {
    EXPECT_EQ(f.instrument.calls[0].mode, StopMode::HostJump);
    // A relocation adopts the host's place: two frames ahead gives 1026, plus the block, 1538.
    EXPECT_EQ(f.cursor.position, static_cast<std::uint64_t>(1024 + GetParam().host_offset_frames + 512));
  } else {
    // Within the tolerance the cursor keeps its own count, so a host at 1023, 1024 or 1025 leads
    // to the same 1536.
    EXPECT_EQ(f.cursor.position, 1536u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostPosition,
                         ::testing::Values(HostCase{"Same", 0.0, false}, HostCase{"OneAhead", 1.0, false},
                                           HostCase{"OneBehind", -1.0, false}, HostCase{"TwoAhead", 2.0, true},
                                           HostCase{"TwoBehind", -2.0, true}, HostCase{"FarAway", 5000.0, true}),
                         [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

TEST(PlaybackCursor, AHostOneFrameBehindAcrossTheLoopEndAgrees) {
  const PreparedScore score = bar_score({note(0, 3000, 60)});
  Fixture f;
  // The state is set by hand to a cursor already running at position 0. Frame 95999 is one frame
  // behind it only when the distance is measured around the loop; a plain difference would be
  // 95999 frames.
  f.cursor = {1, 0, 0, 24000.0, true};
  f.block(score, 1, {true, 120.0, 95999.0 / 24000.0}, 100);
  EXPECT_EQ(f.instrument.count(Call::Kind::Stop), 0u);
  EXPECT_EQ(f.instrument.count(Call::Kind::Chase), 0u);
  EXPECT_EQ(f.cursor.position, 100u);
  // The block above moved the cursor to 100, so it is put back before trying two frames behind.
  f.cursor = {1, 0, 0, 24000.0, true};
  f.block(score, 1, {true, 120.0, 95998.0 / 24000.0}, 100);
  EXPECT_EQ(f.instrument.count(Call::Kind::Stop), 1u);
}

TEST(PlaybackCursor, StoppingReleasesOnceThenRendersTails) {
  const PreparedScore score = bar_score({note(0, 3000, 60)});
  Fixture f;
  f.block(score, 1, kPlaying);
  f.instrument.calls.clear();
  const CursorTransport stopped{false, std::nullopt, std::nullopt};
  f.block(score, 1, stopped);
  f.block(score, 1, stopped);
  EXPECT_EQ(f.instrument.count(Call::Kind::Stop), 1u);
  EXPECT_EQ(f.instrument.calls[0].mode, StopMode::TransportStopped);
  // Both stopped blocks still render, so released notes can ring out.
  EXPECT_EQ(f.instrument.count(Call::Kind::Render), 2u);
  EXPECT_EQ(f.left[511], 1.0f);
  EXPECT_FALSE(f.cursor.running);
  EXPECT_EQ(f.cursor.position, 0u);
}

TEST(PlaybackCursor, ANewRevisionOrAnotherPartRelocatesOrStaysSilent) {
  const PreparedScore score = bar_score({note(0, 3000, 60)});
  Fixture f;
  f.block(score, 1, kPlaying);
  f.block(score, 2, kPlaying);
  EXPECT_EQ(f.instrument.count(Call::Kind::Chase), 2u);
  // The score keeps its default kind, which differs from 2, so the cursor makes no call at all.
  // The buffer is filled with 5 first to show that it is cleared and not just left alone.
  f.instrument.kind = 2;
  f.instrument.calls.clear();
  f.left.assign(512, 5.0f);
  f.block(score, 2, kPlaying);
  EXPECT_TRUE(f.instrument.calls.empty());
  EXPECT_EQ(f.left[0], 0.0f);
}

TEST(PlaybackCursor, ASubBlockAllocatesNothing) {
  PreparedScore score = bar_score({note(0, 10, 60), note(5, 20, 62), note(3000, 3840, 64)});
  Fixture f;
  f.block(score, 1, kPlaying);
  test::AllocationScope scope;
  // The first pass jumps back from 512 to 0, and the host then climbs to about 8.5 quarters, past
  // the end of the four-quarter bar twice. A tempo change and a stop follow inside the same scope.
  for (int i = 0; i < 400; ++i) f.block(score, 1, {true, 120.0, i * 512.0 / 24000.0});
  f.block(score, 1, {true, 90.0, 0.0});
  f.block(score, 1, {false, std::nullopt, std::nullopt});
  EXPECT_EQ(scope.allocations(), 0u);
}

TEST(FinishScore, TrimsOverlapsPerKeyAndForGuitarPerString) {
  // The notes are given out of order and come back sorted by start, so index 1 is key 62. Its
  // length, 3840 - 100, is the longest and gives 3740.
  PreparedScore keys = bar_score({note(0, 2000, 60), note(960, 1500, 60), note(100, 4000, 62)});
  ASSERT_EQ(keys.notes.size(), 3u);
  EXPECT_EQ(keys.notes[0].end, 960u);   // cut at the next 60
  EXPECT_EQ(keys.notes[1].end, 3840u);  // 62 cut at the score length
  EXPECT_EQ(keys.max_note_length, 3740u);

  PreparedScore guitar;
  guitar.length = 3840;
  guitar.instrument_kind = 3;
  // Both notes share a key but lie on different strings, so the first keeps its end at 2000.
  ScoreNote a = note(0, 2000, 60), b = note(960, 1500, 60);
  a.string = 1;
  b.string = 2;
  guitar.notes = {a, b};
  ASSERT_TRUE(finish_score(guitar).has_value());
  EXPECT_EQ(guitar.notes[0].end, 2000u);
  b.string = 6;
  guitar.notes = {b};
  EXPECT_EQ(finish_score(guitar).error(), "Invalid string");

  PreparedScore bad;
  bad.length = 3840;
  // A note must start before the score ends; a start equal to the length is refused.
  bad.notes = {note(3840, 3900, 60)};
  EXPECT_EQ(finish_score(bad).error(), "Invalid note on the performance clock");
}

TEST(FinishScore, PedalListFollowsEntriesAndAllNotesOffLifts) {
  PreparedScore score;
  score.length = 3840;
  score.entries = {{EntryKind::PedalDown, 0, 100}, {EntryKind::AllNotesOff, 0, 2000}, {EntryKind::PedalDown, 0, 2500},
                   {EntryKind::PedalUp, 0, 3000}};
  score.notes = {note(100, 200, 60)};
  ASSERT_TRUE(finish_score(score).has_value());
  // find_score_event_at tells whether the pedal is down. A press counts only after its own tick:
  // at 100 it is still up, at 101 it is down.
  EXPECT_FALSE(find_score_event_at(score, 100.0));
  EXPECT_TRUE(find_score_event_at(score, 101.0));
  EXPECT_FALSE(find_score_event_at(score, 2001.0));
  EXPECT_TRUE(find_score_event_at(score, 2600.0));
  EXPECT_FALSE(find_score_event_at(score, 3500.0));
  // With a single note ending at 200, the index moves past it at tick 200 and not before.
  EXPECT_EQ(find_event_index(score, 199.0), 0u);
  EXPECT_EQ(find_event_index(score, 200.0), 1u);
}

TEST(LocateChartPosition, FindsTheShapeSoundingAtAQuarter) {
  PreparedScore score;
  score.length = 3840;
  score.shapes = {{0, 960, {}, {}, 0}, {1920, 3840, {}, {}, 0}};
  // Positions are in quarters and the result points into score.shapes. Quarter 1.5 is tick 1440,
  // in the gap between the shapes, and gives null.
  EXPECT_EQ(locate_chart_position(score, 0.5), &score.shapes[0]);
  EXPECT_EQ(locate_chart_position(score, 1.5), nullptr);
  EXPECT_EQ(locate_chart_position(score, 3.0), &score.shapes[1]);
  // Positions outside the bar wrap both ways: 4.5 becomes 0.5 and -1 becomes 3.
  EXPECT_EQ(locate_chart_position(score, 4.5), &score.shapes[0]);
  EXPECT_EQ(locate_chart_position(score, -1.0), &score.shapes[1]);
}

}  // namespace
}  // namespace velloran::player
