#include "arranger-core/accompaniment/playability/bass_fretboard.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "fret-core/octave/tuning.hpp"

namespace velloran::arranger {

std::string_view bass_technique_name(BassTechnique technique) {
  switch (technique) {
    case BassTechnique::Fingerstyle: return "Fingerstyle";
    case BassTechnique::AlternatePick: return "AlternatePick";
  }
  return "Fingerstyle";
}

std::string FretboardError::display() const {
  struct Visitor {
    std::string operator()(const InvalidOptions& e) const {
      return fmt::format("invalid fretboard policy: {}", e.message);
    }
    std::string operator()(const InvalidTimeline& e) const {
      return fmt::format("invalid fretboard timeline: {}", e.message);
    }
    std::string operator()(const TooManyEvents&) const {
      return fmt::format("fretboard input exceeds {} events", kMaxFretboardEvents);
    }
    std::string operator()(const UnsupportedPitch& e) const {
      return fmt::format("bass event {} must be a pitched note in MIDI range 28..=55", e.index);
    }
    std::string operator()(const UnsupportedArticulation& e) const {
      return fmt::format("bass event {} uses unsupported articulation {} for {}", e.index,
                         bass_articulation_name(e.articulation), bass_technique_name(e.mode));
    }
    std::string operator()(const RequiredNoteUnreachable& e) const {
      return fmt::format(
          "required bass event {} at tick {} has no reachable fingering under this policy",
          e.index, e.start_tick);
    }
  };
  return std::visit(Visitor{}, value);
}

std::string FretboardError::debug() const {
  struct Visitor {
    std::string operator()(const InvalidOptions& e) const {
      return fmt::format("InvalidOptions({})", base::debug_string(e.message));
    }
    std::string operator()(const InvalidTimeline& e) const {
      return fmt::format("InvalidTimeline({})", base::debug_string(e.message));
    }
    std::string operator()(const TooManyEvents&) const { return "TooManyEvents"; }
    std::string operator()(const UnsupportedPitch& e) const {
      return base::DebugStruct("UnsupportedPitch").field("index", e.index).finish();
    }
    std::string operator()(const UnsupportedArticulation& e) const {
      return base::DebugStruct("UnsupportedArticulation")
          .field("index", e.index)
          .field("articulation", bass_articulation_name(e.articulation))
          .field("mode", bass_technique_name(e.mode))
          .finish();
    }
    std::string operator()(const RequiredNoteUnreachable& e) const {
      return base::DebugStruct("RequiredNoteUnreachable")
          .field("index", e.index)
          .field("start_tick", e.start_tick)
          .finish();
    }
  };
  return std::visit(Visitor{}, value);
}

std::string fmt_fretboard_error(const FretboardError& error) { return error.display(); }

namespace {

constexpr std::uint64_t kMaxTicks = std::numeric_limits<std::uint64_t>::max();

FretboardError invalid_options(std::string message) {
  return {FretboardError::InvalidOptions{std::move(message)}};
}

base::Unexpected<FretboardError> fail(FretboardError error) {
  return base::unexpected(std::move(error));
}

// Milliseconds at the ceiling tempo, as a tick count before rounding.
double raw_ticks(double ms, double ceiling, double ticks_per_quarter) {
  return ms * ceiling * ticks_per_quarter / 60000.0;
}

std::uint64_t saturate(double ticks) {
  if (!(ticks > 0.0)) return 0;
  if (ticks >= 18446744073709551616.0) return kMaxTicks;
  return static_cast<std::uint64_t>(ticks);
}

std::uint64_t ticks_up(double ms, double ceiling, double ticks_per_quarter) {
  return saturate(std::ceil(raw_ticks(ms, ceiling, ticks_per_quarter)));
}

std::uint64_t ticks_down(double ms, double ceiling, double ticks_per_quarter) {
  return saturate(std::floor(raw_ticks(ms, ceiling, ticks_per_quarter)));
}

std::uint64_t saturating_end(const BassEvent& event) {
  return event.start > kMaxTicks - event.duration ? kMaxTicks : event.start + event.duration;
}

bool is_optional(const BassEvent& event) {
  return !event.required &&
         (event.role == BassRole::PassingTone || event.role == BassRole::Approach ||
          event.role == BassRole::GhostNote);
}

struct Candidate {
  bool fretted = false;
  std::uint8_t finger = 0;
  std::uint8_t attack = 0;
  std::uint8_t pitch = 0;
  std::uint8_t string = 0;
  std::uint8_t fret = 0;
  std::uint8_t position = 0;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

using CandidateTable = std::array<std::vector<Candidate>, 12>;

// Every way to play each pitch class, in the order that breaks every tie.
CandidateTable build_candidate_table(const BassHandPolicy& policy) {
  const fret::StringTuning tuning = fret::standard_four_string_tuning();
  const std::uint8_t low_attack = policy.technique == BassTechnique::Fingerstyle ? 0 : 2;
  CandidateTable table;
  for (std::uint8_t pitch_class = 0; pitch_class < 12; ++pitch_class) {
    for (const auto& spot : fret::distribute_fret_candidates(tuning, pitch_class, kBassHighestFret)) {
      if (spot.pitch.midi < kLowestBassPitch || spot.pitch.midi > kHighestBassPitch) continue;
      for (std::uint8_t position = 1; position <= kBassHighestFret; ++position) {
        const bool reached =
            spot.fret == 0 || (position <= spot.fret && spot.fret < position + policy.hand_width);
        if (!reached) continue;
        for (std::uint8_t attack = low_attack; attack <= low_attack + 1; ++attack) {
          table[pitch_class].push_back(
              {spot.fret != 0, static_cast<std::uint8_t>(spot.fret - position + 1), attack,
               static_cast<std::uint8_t>(spot.pitch.midi), spot.string_number, spot.fret, position});
        }
      }
    }
  }
  return table;
}

struct State {
  std::uint64_t cost = 0;
  std::size_t predecessor = 0;
  std::uint64_t release_ticks = 0;
  Candidate candidate;
};

using States = std::shared_ptr<const std::vector<State>>;

// Which candidates of an event's pitch class have a state, by their place in
// the candidate table. A pitch class has at most two spots per string (frets
// f and f + 12), each with at most 12 positions and 2 attacks: 192 candidates.
struct Reach {
  static constexpr std::size_t kWords = 3;
  std::array<std::uint64_t, kWords> bits{};

  void set(std::size_t c) { bits[c / 64] |= std::uint64_t{1} << (c % 64); }
  bool empty() const {
    return std::ranges::all_of(bits, [](std::uint64_t word) { return word == 0; });
  }
  friend bool operator==(const Reach&, const Reach&) = default;
};

// The states, or only the reach, of one kept event. A layer replayed from an
// earlier solve shares that solve's states.
template <class Value>
struct LayerOf {
  std::size_t event_index = 0;
  Value value{};
};

struct Transition {
  std::uint64_t cost = 0;
  std::uint64_t release_ticks = 0;
};

int distance(int a, int b) { return a > b ? a - b : b - a; }

// Everything a reach layer after an earlier layer reads: the earlier reach,
// the two pitches, and what the two events' ticks and roles make of the
// step between them. A repeated section asks the same questions at every
// copy, and a repair search at every state it returns to.
struct ReachQuestion {
  Reach prior;
  std::uint64_t onset_gap = 0;
  std::uint64_t held_gap = 0;
  std::uint64_t releasable = 0;
  std::uint8_t from_pitch = 0;
  std::uint8_t to_pitch = 0;
  bool passing = false;
  bool approach = false;
  bool octave = false;

  friend bool operator==(const ReachQuestion&, const ReachQuestion&) = default;
};

struct ReachQuestionHash {
  std::size_t operator()(const ReachQuestion& q) const noexcept {
    std::uint64_t hash = 0xcbf29ce484222325u;
    const auto mix = [&](std::uint64_t value) {
      hash = (hash ^ value) * 0x100000001b3u;
      hash ^= hash >> 29;
    };
    for (const std::uint64_t word : q.prior.bits) mix(word);
    mix(q.onset_gap);
    mix(q.held_gap);
    mix(q.releasable);
    mix(std::uint64_t{q.from_pitch} | std::uint64_t{q.to_pitch} << 8 |
        std::uint64_t{q.passing} << 16 | std::uint64_t{q.approach} << 17 |
        std::uint64_t{q.octave} << 18);
    return static_cast<std::size_t>(hash);
  }
};

// The answers under one set of limits and its candidate table.
using ReachAnswers = std::unordered_map<ReachQuestion, Reach, ReachQuestionHash>;
constexpr std::size_t kMaxReachAnswers = std::size_t{1} << 14;  // a few megabytes

// The search over one bass line: the fixed limits of the run and the tick
// tables derived from them.
class Search {
 public:
  // `table` is the candidate table of the policy.
  Search(const BassHandPolicy& policy, const CandidateTable& table,
         const std::vector<BassEvent>& events, std::uint64_t release_budget,
         std::uint8_t retained_gate, bool preserve_written_motion, double ceiling,
         double ticks_per_quarter)
      : policy_(policy),
        events_(events),
        release_budget_(release_budget),
        retained_gate_(retained_gate),
        preserve_written_motion_(preserve_written_motion),
        table_(table) {
    for (const auto& candidates : table_) {
      if (candidates.size() > 64 * Reach::kWords) base::panic("a pitch class outgrows the reach set");
    }
    for (int strings = 0; strings < 4; ++strings) {
      const double crossing = double(policy.crossing_ms) * strings;
      attack_need_[strings][0] = ticks_up(crossing + policy.attack_ms, ceiling, ticks_per_quarter);
      attack_need_[strings][1] = ticks_up(crossing + policy.repeat_ms, ceiling, ticks_per_quarter);
    }
    for (int frets = 0; frets < 12; ++frets) {
      shift_need_[frets] =
          ticks_up(double(policy.shift_ms_per_fret) * frets, ceiling, ticks_per_quarter);
    }
  }

  // The states of event `index` reachable from `previous` (or a first layer).
  States build_layer(std::size_t index, const LayerOf<States>* previous) const {
    const BassEvent& event = events_[index];
    auto states = std::make_shared<std::vector<State>>();
    // The prior states cheapest first (ties in list order): once a prior
    // costs more than the best total so far, so do all after it, since a
    // step never costs less than nothing.
    std::vector<std::size_t>& by_cost = by_cost_;  // reused from layer to layer
    std::optional<Pair> pair;
    if (previous != nullptr) {
      pair = pair_of(events_[previous->event_index], event);
      const std::vector<State>& priors = *previous->value;
      by_cost.resize(priors.size());
      for (std::size_t p = 0; p < priors.size(); ++p) by_cost[p] = p;
      std::ranges::sort(by_cost, [&](std::size_t a, std::size_t b) {
        return priors[a].cost != priors[b].cost ? priors[a].cost < priors[b].cost : a < b;
      });
    }
    for (const Candidate& candidate : table_[event.pitch % 12]) {
      if (!policy_.octave_substitution && candidate.pitch != event.pitch) continue;
      const std::uint64_t displacement =
          10000 * static_cast<std::uint64_t>(distance(candidate.pitch, event.pitch));
      if (previous == nullptr) {
        states->push_back({displacement + candidate.position, 0, 0, candidate});
        continue;
      }
      // The cheapest total, the first prior in list order among equals.
      std::optional<State> best;
      const std::vector<State>& priors = *previous->value;
      for (const std::size_t p : by_cost) {
        const State& prior = priors[p];
        if (best && prior.cost + displacement > best->cost) break;
        const auto step = transition(*pair, prior.candidate, candidate);
        if (!step) continue;
        const std::uint64_t total = prior.cost + step->cost + displacement;
        if (!best || total < best->cost || (total == best->cost && p < best->predecessor)) {
          best = State{total, p, step->release_ticks, candidate};
        }
      }
      if (best) states->push_back(*best);
    }
    return states;
  }

  // Which candidates of event `index` have a state: a candidate has one as
  // soon as one prior reaches it, whatever either costs.
  // With `answers`, the answers under these limits, a question asked before
  // is answered from there.
  Reach reach_layer(std::size_t index, const LayerOf<Reach>* previous,
                    ReachAnswers* answers = nullptr) const {
    const BassEvent& event = events_[index];
    const std::vector<Candidate>& candidates = table_[event.pitch % 12];
    Reach reach;
    std::optional<Pair> pair;
    ReachQuestion question;
    if (previous != nullptr) {
      const BassEvent& before = events_[previous->event_index];
      pair = pair_of(before, event);
      if (answers != nullptr) {
        question = {previous->value, pair->onset_gap, pair->held_gap, pair->releasable,
                    before.pitch,    event.pitch,     pair->passing,  pair->approach,
                    pair->octave};
        if (const auto known = answers->find(question); known != answers->end()) {
          return known->second;
        }
      }
      const std::vector<Candidate>& prior_table = table_[before.pitch % 12];
      priors_.clear();
      for (std::size_t w = 0; w < Reach::kWords; ++w) {
        for (std::uint64_t word = previous->value.bits[w]; word != 0; word &= word - 1) {
          priors_.push_back(&prior_table[64 * w + std::countr_zero(word)]);
        }
      }
    }
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      const Candidate& candidate = candidates[c];
      if (!policy_.octave_substitution && candidate.pitch != event.pitch) continue;
      const bool reached =
          !pair || std::ranges::any_of(priors_, [&](const Candidate* prior) {
            return transition(*pair, *prior, candidate).has_value();
          });
      if (reached) reach.set(c);
    }
    if (pair && answers != nullptr) {
      if (answers->size() >= kMaxReachAnswers) answers->clear();
      answers->emplace(question, reach);
    }
    return reach;
  }

  // The reach of a layer of event `index` built with its costs: its states
  // follow the candidate table.
  Reach reach_of(std::size_t index, const std::vector<State>& states) const {
    const std::vector<Candidate>& candidates = table_[events_[index].pitch % 12];
    Reach reach;
    std::size_t c = 0;
    for (const State& state : states) {
      while (c < candidates.size() && candidates[c] != state.candidate) ++c;
      if (c == candidates.size()) base::panic("a fingering state outside its candidate table");
      reach.set(c++);
    }
    return reach;
  }

 private:
  // What a transition from event a to event b needs of the events alone,
  // worked out once for every pair of states.
  struct Pair {
    int written = 0;
    bool passing = false;
    bool approach = false;
    bool octave = false;
    std::uint64_t onset_gap = 0;
    std::uint64_t held_gap = 0;    // from the end of a to b
    std::uint64_t releasable = 0;  // ticks a may give up
  };

  Pair pair_of(const BassEvent& a, const BassEvent& b) const {
    Pair pair;
    pair.written = int(b.pitch) - int(a.pitch);
    pair.passing = a.role == BassRole::PassingTone || b.role == BassRole::PassingTone;
    pair.approach = a.role == BassRole::Approach;
    pair.octave = a.role == BassRole::Octave || b.role == BassRole::Octave;
    pair.onset_gap = b.start - a.start;
    pair.held_gap = b.start - saturating_end(a);
    const std::uint64_t kept =
        a.duration / 100 * retained_gate_ + (a.duration % 100 * retained_gate_ + 99) / 100;
    pair.releasable = a.duration > kept ? a.duration - kept : 0;
    return pair;
  }

  std::optional<Transition> transition(const Pair& pair, const Candidate& x,
                                       const Candidate& y) const {
    const int written = pair.written;
    const int sounding = int(y.pitch) - int(x.pitch);
    if (preserve_written_motion_) {
      if (pair.passing && std::abs(written) < 8 && std::abs(sounding) > 7) return std::nullopt;
      if (pair.approach && std::abs(sounding) >= 3) return std::nullopt;
      if (pair.octave && std::abs(written) == 12 && sounding != written) return std::nullopt;
    }
    if (std::abs(sounding) > policy_.max_leap) return std::nullopt;

    const int strings = distance(x.string, y.string);
    const bool same_attack = x.attack == y.attack;
    const std::uint64_t onset_gap = pair.onset_gap;
    if (attack_need_[strings][same_attack ? 1 : 0] > onset_gap) return std::nullopt;

    const int frets = distance(x.position, y.position);
    const std::uint64_t shift = shift_need_[frets];
    // A fretted note holds the hand until it ends; an open string frees it at once.
    const std::uint64_t available = x.fretted ? pair.held_gap : onset_gap;
    const std::uint64_t deficit = shift > available ? shift - available : 0;
    if (deficit > 0) {
      if (!x.fretted || deficit > release_budget_) return std::nullopt;
      if (deficit > pair.releasable) return std::nullopt;
    }
    const std::uint64_t cost = 5 * std::uint64_t(strings) + 20 * std::uint64_t(frets) +
                               (same_attack ? 2 : 0) + (deficit > 0 ? 1 : 0);
    return Transition{cost, deficit};
  }

  const BassHandPolicy& policy_;
  const std::vector<BassEvent>& events_;
  std::uint64_t release_budget_;
  std::uint8_t retained_gate_;
  bool preserve_written_motion_;
  const CandidateTable& table_;
  std::uint64_t attack_need_[4][2] = {};  // [strings crossed][same attack]
  std::uint64_t shift_need_[12] = {};     // [frets of shift]
  mutable std::vector<std::size_t> by_cost_;
  mutable std::vector<const Candidate*> priors_;
};

// The fields of an event that its layer, and the next one, read.
struct EventKey {
  std::uint64_t start = 0;
  std::uint64_t duration = 0;
  std::uint8_t pitch = 0;
  BassRole role = BassRole::Root;
  bool required = false;

  friend bool operator==(const EventKey&, const EventKey&) = default;
};

EventKey key_of(const BassEvent& event) {
  return {event.start, event.duration, event.pitch, event.role, event.required};
}

// The checks of one event; only the ordering reads another, the one before.
base::Result<void, FretboardError> validate_event(const BassHandPolicy& policy,
                                                  const sequencer::Song& song,
                                                  const std::vector<BassEvent>& events,
                                                  std::size_t i) {
  const BassEvent& event = events[i];
  if (!event.pitched || event.pitch < kLowestBassPitch || event.pitch > kHighestBassPitch) {
    return fail({FretboardError::UnsupportedPitch{i}});
  }
  const bool overflows = event.start > kMaxTicks - event.duration;
  const bool ordered = i == 0 || event.start >= saturating_end(events[i - 1]);
  if (event.duration == 0 || overflows || event.start + event.duration > song.length_ticks ||
      !ordered) {
    return fail({FretboardError::InvalidTimeline{
        fmt::format("event {} must be nonempty, in bounds, ordered and monophonic", i)}});
  }
  const bool unsupported =
      event.articulation == BassArticulation::Slap || event.articulation == BassArticulation::Pop ||
      (event.articulation == BassArticulation::Pick &&
       policy.technique == BassTechnique::Fingerstyle);
  if (unsupported) {
    return fail({FretboardError::UnsupportedArticulation{i, event.articulation, policy.technique}});
  }
  return {};
}

// Checks the events and, when `keys` is given, writes their keys in the same
// pass: a long line is read once per solve, not once per walk.
base::Result<void, FretboardError> validate_events(const BassHandPolicy& policy,
                                                   const sequencer::Song& song,
                                                   const std::vector<BassEvent>& events,
                                                   std::vector<EventKey>* keys) {
  if (events.size() > kMaxFretboardEvents) return fail({FretboardError::TooManyEvents{}});
  if (keys != nullptr) keys->resize(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (keys != nullptr) (*keys)[i] = key_of(events[i]);
    VL_TRY(validate_event(policy, song, events, i));
  }
  return {};
}

// What validate_events says of a line when the last line, which differed
// from it only at the `changed` events (ascending, distinct), passed under
// the same song and technique: an event's checks read only it and the event
// before it, so only the changed events and those after them can fail now,
// and the first of them that fails is the first event that fails.
base::Result<void, FretboardError> validate_changed_events(
    const BassHandPolicy& policy, const sequencer::Song& song, const std::vector<BassEvent>& events,
    const std::vector<std::size_t>& changed) {
  std::size_t checked = 0;  // events below it are checked
  for (const std::size_t c : changed) {
    for (std::size_t i = std::max(c, checked); i <= c + 1 && i < events.size(); ++i) {
      VL_TRY(validate_event(policy, song, events, i));
    }
    checked = std::max(checked, c + 2);
  }
  return {};
}

// Everything a layer depends on besides the events.
struct SolveLimits {
  BassHandPolicy policy;
  double ceiling = 0.0;
  double ticks_per_quarter = 0.0;
  std::uint64_t release_budget = 0;
  std::uint8_t retained_gate = 0;
  bool preserve_written_motion = false;

  friend bool operator==(const SolveLimits&, const SolveLimits&) = default;
};

enum class StepKind : std::uint8_t {
  Pushed,           // a layer was added
  DroppedOptional,  // an unreachable ornament was left out
  Backtracked,      // the ornaments since the last required layer went, then a layer was added
  Failed,           // a required event has no state
};

// What the solve did at one event.
template <class Value>
struct StepOf {
  StepKind kind = StepKind::Pushed;
  Value value{};  // of the layer added
};

// The steps of a walk, each with the event it was made for. A walk that
// failed may be followed, behind its failed step, by the later steps of the
// run before it.
template <class Value>
struct RunOf {
  SolveLimits limits;
  std::vector<EventKey> keys;        // starts ascending
  std::vector<StepOf<Value>> steps;  // one per key, or none for the keys after a failure
  // For a reach run followed in place: with `aligned` set, `keys[i]` is the
  // key of event i of the last line solved except perhaps at the `dirty`
  // events (ascending); `failures` lists the failed steps (ascending).
  bool aligned = false;
  std::vector<std::size_t> dirty;
  std::vector<std::size_t> failures;
};

// Two layers of equal events whose states differ by one cost offset lead to
// the same choices from there on.
bool same_up_to_offset(const std::vector<State>& a, const std::vector<State>& b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  const std::uint64_t offset = a.front().cost - b.front().cost;  // wraps alike
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].cost - b[i].cost != offset || a[i].release_ticks != b[i].release_ticks ||
        a[i].candidate != b[i].candidate) {
      return false;
    }
  }
  return true;
}

bool is_empty(const States& states) { return states->empty(); }
bool is_empty(const Reach& reach) { return reach.empty(); }
bool runs_in_step(const States& a, const States& b) { return same_up_to_offset(*a, *b); }
bool runs_in_step(const Reach& a, const Reach& b) { return a == b; }

// After a required event's layer of a reach walk. A reach walk keeps no
// layer behind it: no backtrack reaches behind it and a reach is not traced
// back.
void settle_reach(std::vector<LayerOf<Reach>>& layers, std::size_t& required_layers) {
  if (layers.size() > 1) {
    layers.front() = layers.back();
    layers.resize(1);
  }
  required_layers = layers.size();
}

// Lays `length` remembered reach steps, those of the events from
// `first_event` on, onto a reach walk's layers, none of them failed. With no
// layer kept behind a required one and nobody reading what it dropped, only
// the steps after the stretch's last required layer are laid.
void lay_reach_stretch(const StepOf<Reach>* steps, std::size_t first_event, std::size_t length,
                       const std::vector<BassEvent>& events, std::vector<LayerOf<Reach>>& layers,
                       std::size_t& required_layers) {
  std::size_t from = 0;
  for (std::size_t i = length; i-- > 0;) {
    const StepKind kind = steps[i].kind;
    if ((kind == StepKind::Pushed || kind == StepKind::Backtracked) &&
        !is_optional(events[first_event + i])) {
      layers.clear();
      layers.push_back({first_event + i, steps[i].value});
      required_layers = 1;
      from = i + 1;
      break;
    }
  }
  for (std::size_t i = from; i < length; ++i) {
    const StepOf<Reach>& step = steps[i];
    if (step.kind == StepKind::DroppedOptional) continue;
    if (step.kind == StepKind::Backtracked) layers.resize(required_layers);
    layers.push_back({first_event + i, step.value});
    if (!is_optional(events[first_event + i])) settle_reach(layers, required_layers);
  }
}

// The layers of a line, or the required event that has none.
template <class Value>
struct Walk {
  std::vector<LayerOf<Value>> layers;
  std::vector<std::size_t> dropped;  // in the order they went; a cost walk's only
  std::optional<std::size_t> failed;
};

// The event loop: a layer per event against the last one, unreachable
// ornaments dropped, and for an unreachable required event the ornaments
// since the last required layer given up before a second try.
//
// A layer depends only on the limits, its event, the event before it and
// that event's layer, and a backtrack never reaches behind the last required
// layer. So while this line runs in step with the remembered one (the same
// events, from a required layer that equals the remembered one, up to one
// cost offset for states), every step is the remembered step and is replayed
// instead of rebuilt. `earlier` is the remembered run, if any; `run`, if
// given, records this one.
template <class Value, class Build>
Walk<Value> walk_events(const std::vector<BassEvent>& events, const std::vector<EventKey>& keys,
                        const RunOf<Value>* earlier, RunOf<Value>* run, const Build& build) {
  const auto record = [&](StepKind kind, const Value& value) {
    if (run != nullptr) run->steps.push_back({kind, value});
  };
  // The earlier event at the same tick, if any.
  const auto earlier_event_at = [&](std::uint64_t start) -> std::optional<std::size_t> {
    const auto found = std::ranges::lower_bound(earlier->keys, start, {}, &EventKey::start);
    if (found == earlier->keys.end() || found->start != start) return std::nullopt;
    return static_cast<std::size_t>(found - earlier->keys.begin());
  };

  Walk<Value> walk;
  std::vector<LayerOf<Value>>& layers = walk.layers;
  if constexpr (!std::is_same_v<Value, Reach>) layers.reserve(events.size());
  const auto give_up_ornaments = [&](std::size_t required_layers) {
    if constexpr (!std::is_same_v<Value, Reach>) {
      for (std::size_t k = required_layers; k < layers.size(); ++k) {
        walk.dropped.push_back(layers[k].event_index);
      }
    }
    layers.resize(required_layers);
  };
  bool in_step = earlier != nullptr;
  std::size_t earlier_index = 0;  // of the event that matches `index` while in step
  std::size_t required_layers = 0;  // layers up to the last required event's
  // After a required event's layer.
  const auto settle = [&] {
    if constexpr (std::is_same_v<Value, Reach>) {
      settle_reach(layers, required_layers);
    } else {
      required_layers = layers.size();
    }
  };
  for (std::size_t index = 0; index < events.size(); ++index, ++earlier_index) {
    if (in_step && earlier_index < earlier->steps.size() &&
        earlier->keys[earlier_index] == keys[index]) {
      if constexpr (std::is_same_v<Value, Reach>) {
        // A stretch in step is taken over in one copy.
        std::size_t length = 1;
        while (index + length < events.size() && earlier_index + length < earlier->steps.size() &&
               earlier->steps[earlier_index + length - 1].kind != StepKind::Failed &&
               earlier->keys[earlier_index + length] == keys[index + length]) {
          ++length;
        }
        const auto first = earlier->steps.begin() + static_cast<std::ptrdiff_t>(earlier_index);
        const auto last = first + static_cast<std::ptrdiff_t>(length);
        if (run != nullptr) run->steps.insert(run->steps.end(), first, last);
        if ((last - 1)->kind == StepKind::Failed) {
          walk.failed = index + length - 1;
          return walk;
        }
        lay_reach_stretch(&*first, index, length, events, layers, required_layers);
        index += length - 1;
        earlier_index += length - 1;
        continue;
      }
      const StepOf<Value>& step = earlier->steps[earlier_index];
      record(step.kind, step.value);
      switch (step.kind) {
        case StepKind::DroppedOptional: walk.dropped.push_back(index); continue;
        case StepKind::Failed: walk.failed = index; return walk;
        case StepKind::Backtracked: give_up_ornaments(required_layers); break;
        case StepKind::Pushed: break;
      }
      layers.push_back({index, step.value});
      if (!is_optional(events[index])) settle();
      continue;
    }
    in_step = false;

    StepKind kind = StepKind::Pushed;
    Value value = build(index, layers.empty() ? nullptr : &layers.back());
    if (is_empty(value)) {
      if (is_optional(events[index])) {
        if constexpr (!std::is_same_v<Value, Reach>) walk.dropped.push_back(index);
        record(StepKind::DroppedOptional, Value{});
        continue;
      }
      give_up_ornaments(required_layers);
      value = build(index, layers.empty() ? nullptr : &layers.back());
      if (is_empty(value)) {
        record(StepKind::Failed, Value{});
        walk.failed = index;
        return walk;
      }
      kind = StepKind::Backtracked;
    }
    record(kind, value);
    layers.push_back({index, std::move(value)});
    if (is_optional(events[index])) continue;
    settle();

    if (earlier == nullptr) continue;
    const std::optional<std::size_t> match = earlier_event_at(events[index].start);
    if (!match || *match >= earlier->steps.size()) continue;
    const StepOf<Value>& step = earlier->steps[*match];
    if ((step.kind == StepKind::Pushed || step.kind == StepKind::Backtracked) &&
        earlier->keys[*match] == keys[index] && runs_in_step(layers.back().value, step.value)) {
      in_step = true;
      earlier_index = *match;
    }
  }
  return walk;
}

// Walks the line against the run `slot` remembers (when it was made under
// the same limits) and leaves this walk's run there. The run takes over
// `event_keys`, the keys of `events`, and leaves the spare run's buffer in
// their place to be reused.
template <class Value, class Build>
Walk<Value> walk_remembered(const std::vector<BassEvent>& events,
                            std::vector<EventKey>& event_keys, const SolveLimits& limits,
                            std::unique_ptr<RunOf<Value>>& slot,
                            std::unique_ptr<RunOf<Value>>& spare, const Build& build) {
  if (!spare) spare = std::make_unique<RunOf<Value>>();
  spare->limits = limits;
  std::vector<EventKey>& keys = spare->keys;
  keys.swap(event_keys);
  spare->steps.clear();
  spare->steps.reserve(events.size());
  const RunOf<Value>* earlier = slot && slot->limits == limits ? slot.get() : nullptr;
  Walk<Value> walk = walk_events(events, keys, earlier, spare.get(), build);
  if (walk.failed && earlier != nullptr) {
    // A line that broke says nothing of the notes after the break, and the
    // next line, often the one before with the break mended, finds no step
    // to fall back in step with there. So the remembered steps after the
    // failing tick stay on behind the failed step; no replay passes a failed
    // step, so each replay still follows one run.
    keys.resize(spare->steps.size());
    const std::size_t tail = static_cast<std::size_t>(
        std::ranges::upper_bound(earlier->keys, keys.back().start, {}, &EventKey::start) -
        earlier->keys.begin());
    if (tail < earlier->steps.size()) {
      const auto from = static_cast<std::ptrdiff_t>(tail);
      const auto to = static_cast<std::ptrdiff_t>(earlier->steps.size());
      keys.insert(keys.end(), earlier->keys.begin() + from, earlier->keys.begin() + to);
      spare->steps.insert(spare->steps.end(), earlier->steps.begin() + from,
                          earlier->steps.begin() + to);
    }
  }
  std::swap(slot, spare);
  return walk;
}

// After a walk that left `run` behind for `events`: where its keys differ
// from the line's and where its failed steps lie, so that the next line,
// told what changed, can follow it in place.
void align_run(RunOf<Reach>& run, const std::vector<BassEvent>& events) {
  run.dirty.clear();
  run.failures.clear();
  const std::size_t common = std::min(run.keys.size(), events.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (run.keys[i] != key_of(events[i])) run.dirty.push_back(i);
  }
  for (std::size_t i = common; i < run.keys.size(); ++i) run.dirty.push_back(i);
  for (std::size_t i = 0; i < run.steps.size(); ++i) {
    if (run.steps[i].kind == StepKind::Failed) run.failures.push_back(i);
  }
  run.aligned = true;
}

// The reach walk of a line as long as the last one, against that line's
// run, kept in place: the lines differ at most at the run's dirty events.
// The same walk as walk_remembered with the run as the earlier one, but a
// stretch in step is read where it lies instead of copied, and a rebuilt
// step is written over the remembered one once that has been compared. So
// what is left behind is what walk_remembered leaves: this walk's steps up
// to its end or its failure, and after a failure the remembered ones.
template <class Build>
Walk<Reach> walk_reach_in_place(const std::vector<BassEvent>& events, RunOf<Reach>& run,
                                const Build& build) {
  const std::size_t count = events.size();
  std::vector<StepOf<Reach>>& steps = run.steps;
  std::vector<EventKey>& keys = run.keys;
  std::size_t next_dirty = 0;    // the first dirty event not behind the walk
  std::size_t next_failure = 0;  // likewise of the failed steps
  // The first remembered step from `from` on whose key is not the line's.
  const auto first_mismatch = [&](std::size_t from) {
    while (next_dirty < run.dirty.size() && run.dirty[next_dirty] < from) ++next_dirty;
    for (std::size_t d = next_dirty; d < run.dirty.size(); ++d) {
      const std::size_t i = run.dirty[d];
      // Remembered steps beyond this line's end belong to a longer one.
      if (i >= steps.size() || i >= count) break;
      if (keys[i] != key_of(events[i])) return i;
    }
    return steps.size();
  };
  const auto first_failure = [&](std::size_t from) {
    while (next_failure < run.failures.size() && run.failures[next_failure] < from) ++next_failure;
    return next_failure < run.failures.size() ? run.failures[next_failure] : steps.size();
  };
  const auto write = [&](std::size_t index, StepKind kind, const Reach& value) {
    if (index < steps.size()) {
      if (steps[index].kind == StepKind::Failed) {
        const auto listed = std::ranges::find(run.failures, index);
        if (listed == run.failures.end()) base::panic("a failed reach step is listed");
        run.failures.erase(listed);
      }
      steps[index] = {kind, value};
    } else {
      steps.push_back({kind, value});
    }
    if (index < keys.size()) {
      keys[index] = key_of(events[index]);
    } else {
      keys.push_back(key_of(events[index]));
    }
    if (kind == StepKind::Failed) {
      run.failures.insert(std::ranges::upper_bound(run.failures, index), index);
    }
  };
  // Every event up to `last` now has its own key in the run.
  const auto clean_through = [&](std::size_t last) {
    const auto end = std::ranges::upper_bound(run.dirty, last);
    run.dirty.erase(run.dirty.begin(), end);
  };

  Walk<Reach> walk;
  std::vector<LayerOf<Reach>>& layers = walk.layers;
  std::size_t required_layers = 0;
  const auto give_up_ornaments = [&] { layers.resize(required_layers); };
  const auto failed_at = [&](std::size_t index) {
    walk.failed = index;
    clean_through(index);
    return walk;
  };
  bool in_step = true;
  std::size_t index = 0;
  while (index < count) {
    if (in_step) {
      const std::size_t failure = first_failure(index);
      const std::size_t end =
          std::min({first_mismatch(index), count, failure < steps.size() ? failure + 1 : failure});
      if (end > index) {
        if (steps[end - 1].kind == StepKind::Failed) return failed_at(end - 1);
        lay_reach_stretch(&steps[index], index, end - index, events, layers, required_layers);
        index = end;
        continue;
      }
    }
    in_step = false;

    const bool remembered = index < steps.size();
    const StepOf<Reach> earlier = remembered ? steps[index] : StepOf<Reach>{};
    const bool same_key = remembered && keys[index] == key_of(events[index]);
    StepKind kind = StepKind::Pushed;
    Reach value = build(index, layers.empty() ? nullptr : &layers.back());
    if (value.empty()) {
      if (is_optional(events[index])) {
        write(index, StepKind::DroppedOptional, Reach{});
        ++index;
        continue;
      }
      give_up_ornaments();
      value = build(index, layers.empty() ? nullptr : &layers.back());
      if (value.empty()) {
        write(index, StepKind::Failed, Reach{});
        return failed_at(index);
      }
      kind = StepKind::Backtracked;
    }
    write(index, kind, value);
    layers.push_back({index, value});
    if (!is_optional(events[index])) {
      settle_reach(layers, required_layers);
      in_step = same_key &&
                (earlier.kind == StepKind::Pushed || earlier.kind == StepKind::Backtracked) &&
                earlier.value == value;
    }
    ++index;
  }
  // A line that plays leaves its own steps alone.
  steps.resize(count);
  keys.resize(count);
  run.dirty.clear();
  while (!run.failures.empty() && run.failures.back() >= count) run.failures.pop_back();
  return walk;
}

}  // namespace

// The last runs of both walks, and a spare of each to record the next one in.
struct BassFretboardMemo::Run {
  std::optional<CandidateTable> table;
  std::pair<std::uint8_t, BassTechnique> table_hand{};  // what `table` was built for
  std::unique_ptr<RunOf<States>> states;
  std::unique_ptr<RunOf<States>> spare_states;
  std::unique_ptr<RunOf<Reach>> reach;
  std::unique_ptr<RunOf<Reach>> spare_reach;
  std::vector<EventKey> keys;  // of the line being solved
  std::size_t line_size = 0;   // of the last line solved
  // The technique the last line's events passed their checks under, with
  // `validated_song`.
  std::optional<BassTechnique> validated;
  ReachAnswers answers;
  std::optional<SolveLimits> answers_limits;  // what `answers` hold
};

BassFretboardMemo::BassFretboardMemo() = default;
BassFretboardMemo::~BassFretboardMemo() = default;
BassFretboardMemo::BassFretboardMemo(BassFretboardMemo&&) noexcept = default;
BassFretboardMemo& BassFretboardMemo::operator=(BassFretboardMemo&&) noexcept = default;

base::Result<BassHandPolicy, FretboardError> validate_hand_limits(const BassHandPolicy& policy) {
  const bool valid = policy.hand_width >= 1 && policy.hand_width <= 4 && policy.attack_ms >= 1 &&
                     policy.attack_ms <= 1000 && policy.repeat_ms >= policy.attack_ms &&
                     policy.repeat_ms <= 2 * std::uint32_t{policy.attack_ms} &&
                     policy.crossing_ms <= 250 && policy.shift_ms_per_fret >= 1 &&
                     policy.shift_ms_per_fret <= 1000 && policy.max_leap >= 1 &&
                     policy.max_leap <= 24;
  if (!valid) {
    return fail(invalid_options(
        "hand width 1..=4, attack 1..=1000 ms, repeat 1..=2 attack periods, crossing 0..=250 ms, "
        "shift 1..=1000 ms/fret, leap 1..=24 semitones required"));
  }
  return policy;
}

namespace {

// The solve; with `replaced`, the very vector `events` is, the realised
// events replace the line when it plays.
base::Result<FretboardSolution, FretboardError> solve_events(
    const BassHandPolicy& policy, const sequencer::Song& song, const std::vector<BassEvent>& events,
    std::uint16_t release_ms, std::uint8_t retained_gate, bool preserve_written_motion,
    float tempo_ceiling, BassFretboardMemo* memo, std::vector<BassEvent>* replaced) {
  // What is known of this line against the last one solved with the memo;
  // every early return below leaves the memo knowing it too.
  BassFretboardMemo::Run* run = nullptr;
  std::optional<std::vector<std::size_t>> changed;
  std::optional<BassTechnique> validated;
  if (memo != nullptr) {
    if (!memo->run) memo->run = std::make_unique<BassFretboardMemo::Run>();
    run = memo->run.get();
    changed = std::exchange(memo->changed, std::nullopt);
    if (changed && run->line_size != events.size()) changed.reset();
    if (changed) {
      std::ranges::sort(*changed);
      const auto repeats = std::ranges::unique(*changed);
      changed->erase(repeats.begin(), repeats.end());
    }
    run->line_size = events.size();
    validated = std::exchange(run->validated, std::nullopt);
    if (run->reach) {
      RunOf<Reach>& reach = *run->reach;
      if (changed && reach.aligned) {
        std::vector<std::size_t> dirty;
        dirty.reserve(reach.dirty.size() + changed->size());
        std::ranges::set_union(reach.dirty, *changed, std::back_inserter(dirty));
        reach.dirty = std::move(dirty);
      } else {
        reach.aligned = false;
      }
    }
  }
  const bool song_vouched =
      memo != nullptr && std::exchange(memo->song_unchanged, false) && memo->validated_song;
  VL_TRY(validate_hand_limits(policy));
  if (!song_vouched &&
      (memo == nullptr || !memo->validated_song || !(*memo->validated_song == song))) {
    validated.reset();
    if (auto valid = sequencer::validate_song(song); !valid) {
      return fail({FretboardError::InvalidTimeline{valid.error().display()}});
    }
    if (memo != nullptr) memo->validated_song = std::make_shared<const sequencer::Song>(song);
  }
  if (!std::isfinite(tempo_ceiling) || tempo_ceiling > 320.0f || tempo_ceiling < song.tempo_bpm) {
    return fail(invalid_options("tempo ceiling must cover the song tempo and be at most 320 BPM"));
  }
  const double ceiling = tempo_ceiling;
  const double ticks_per_quarter = song.ticks_per_quarter;
  const SolveLimits limits{policy,
                           ceiling,
                           ticks_per_quarter,
                           ticks_down(release_ms, ceiling, ticks_per_quarter),
                           retained_gate,
                           preserve_written_motion};
  // A line told what changed since one that passed its checks and left a
  // reach run under these limits is checked and walked where it changed.
  const bool in_place = changed && validated == policy.technique && run->reach &&
                        run->reach->aligned && run->reach->limits == limits;
  if (in_place) {
    VL_TRY(validate_changed_events(policy, song, events, *changed));
  } else {
    VL_TRY(validate_events(policy, song, events, run != nullptr ? &run->keys : nullptr));
  }
  if (run != nullptr) run->validated = policy.technique;
  if (events.empty()) return FretboardSolution{};

  // The candidate table depends on the hand width and technique alone; a
  // memo keeps the last one.
  CandidateTable own_table;
  const CandidateTable* table = &own_table;
  if (run != nullptr) {
    const std::pair hand{policy.hand_width, policy.technique};
    if (!run->table || run->table_hand != hand) {
      run->table = build_candidate_table(policy);
      run->table_hand = hand;
    }
    table = &*run->table;
  } else {
    own_table = build_candidate_table(policy);
  }
  const Search search(policy, *table, events, limits.release_budget, retained_gate,
                      preserve_written_motion, ceiling, ticks_per_quarter);

  const auto build_states = [&](std::size_t index, const LayerOf<States>* previous) {
    return search.build_layer(index, previous);
  };
  ReachAnswers* answers = nullptr;
  if (run != nullptr) {
    if (run->answers_limits != limits) {
      run->answers.clear();
      run->answers_limits = limits;
    }
    answers = &run->answers;
  }
  const auto build_reach = [&](std::size_t index, const LayerOf<Reach>* previous) {
    return search.reach_layer(index, previous, answers);
  };
  const auto unreachable = [&](std::size_t index) {
    return fail({FretboardError::RequiredNoteUnreachable{index, events[index].start}});
  };
  FretboardSolution solution;
  Walk<States> walk;
  if (run == nullptr) {
    walk = walk_events<States>(events, {}, nullptr, nullptr, build_states);
  } else if (in_place) {
    const Walk<Reach> reach = walk_reach_in_place(events, *run->reach, build_reach);
    if (reach.failed) return unreachable(*reach.failed);
    run->keys = run->reach->keys;  // a line that plays leaves its own keys
    walk = walk_remembered<States>(events, run->keys, limits, run->states, run->spare_states,
                                   build_states);
  } else {
    // Whether a line plays, what it drops and where it breaks depend only on
    // which candidates each layer reaches, never on what they cost; the reach
    // of a changed stretch falls back in step with the remembered one within
    // a few notes, where the costs may not for the rest of the line. So the
    // reach is walked first and the costs only for a line that plays. With
    // no reach to follow on from, the costs are walked at once, unless lines
    // here mostly break, and their reach remembered.
    const bool reach_known = run->reach && run->reach->limits == limits;
    const bool reach_walked = reach_known || memo->reach_first;
    if (reach_walked) {
      const Walk<Reach> reach = walk_remembered<Reach>(events, run->keys, limits, run->reach,
                                                       run->spare_reach, build_reach);
      if (reach.failed) {
        align_run(*run->reach, events);
        return unreachable(*reach.failed);
      }
      run->keys = run->reach->keys;  // a walk that plays keeps the keys as they were
    }
    const bool costs_known = run->states && run->states->limits == limits;
    walk = walk_remembered<States>(events, run->keys, limits, run->states, run->spare_states,
                                   build_states);
    // A walk that broke after following on keeps older steps behind the
    // break; only a run of this line alone gives a reach step per event.
    if (!reach_walked && (!costs_known || !walk.failed)) {
      auto reach = std::make_unique<RunOf<Reach>>();
      reach->limits = limits;
      reach->keys = run->states->keys;
      reach->steps.reserve(run->states->steps.size());
      for (std::size_t index = 0; index < run->states->steps.size(); ++index) {
        const StepOf<States>& step = run->states->steps[index];
        const bool layered = step.kind == StepKind::Pushed || step.kind == StepKind::Backtracked;
        reach->steps.push_back({step.kind, layered ? search.reach_of(index, *step.value) : Reach{}});
      }
      run->reach = std::move(reach);
    }
    if (run->reach) align_run(*run->reach, events);
  }
  if (walk.failed) return unreachable(*walk.failed);
  std::vector<LayerOf<States>>& layers = walk.layers;
  solution.dropped = std::move(walk.dropped);

  // Follow the cheapest final state back to the first layer.
  std::vector<std::size_t> chosen(layers.size());
  const std::vector<State>& last = *layers.back().value;
  std::size_t state = 0;
  for (std::size_t s = 1; s < last.size(); ++s) {
    if (last[s].cost < last[state].cost) state = s;
  }
  for (std::size_t k = layers.size(); k-- > 0;) {
    chosen[k] = state;
    state = (*layers[k].value)[state].predecessor;
  }

  std::vector<BassEvent> realised;
  if (replaced != nullptr) realised.reserve(layers.size());
  for (std::size_t k = 0; k < layers.size(); ++k) {
    const std::size_t g = layers[k].event_index;
    const Candidate& c = (*layers[k].value)[chosen[k]].candidate;
    if (c.pitch != events[g].pitch) solution.repitched.push_back(g);
    const std::uint64_t start = events[g].start;
    std::uint64_t release = 0;
    if (k + 1 < layers.size()) {
      release = (*layers[k + 1].value)[chosen[k + 1]].release_ticks;
      if (release > 0) solution.released.emplace_back(g, release);
    }
    if (replaced != nullptr) {
      // Each event is kept at most once and the line is replaced below.
      BassEvent event = std::move((*replaced)[g]);
      event.pitched = true;
      event.pitch = c.pitch;
      event.duration -= release;
      realised.push_back(std::move(event));
    }
    if (!solution.fingerings.empty() && solution.fingerings.back().position != c.position) {
      ++solution.position_shifts;
    }
    solution.fingerings.push_back(
        {g, k, start, c.fretted, c.finger, c.attack, c.pitch, c.string, c.fret, c.position});
  }
  std::sort(solution.dropped.begin(), solution.dropped.end());
  if (replaced != nullptr) *replaced = std::move(realised);
  return solution;
}

}  // namespace

base::Result<FretboardSolution, FretboardError> solve_bass_fretboard(
    const BassHandPolicy& policy, const sequencer::Song& song, std::vector<BassEvent>& events,
    std::uint16_t release_ms, std::uint8_t retained_gate, bool preserve_written_motion,
    float tempo_ceiling, BassFretboardMemo* memo) {
  return solve_events(policy, song, events, release_ms, retained_gate, preserve_written_motion,
                      tempo_ceiling, memo, &events);
}

base::Result<FretboardSolution, FretboardError> solve_bass_fretboard_keeping(
    const BassHandPolicy& policy, const sequencer::Song& song, const std::vector<BassEvent>& events,
    std::uint16_t release_ms, std::uint8_t retained_gate, bool preserve_written_motion,
    float tempo_ceiling, BassFretboardMemo* memo) {
  return solve_events(policy, song, events, release_ms, retained_gate, preserve_written_motion,
                      tempo_ceiling, memo, nullptr);
}

base::Result<FretboardSolution, FretboardError> solve_bass_fretboard_with_release(
    const BassHandPolicy& policy, const sequencer::Song& song, std::vector<BassEvent>& events,
    std::uint16_t release_ms, std::uint8_t retained_gate, float tempo_ceiling) {
  if (release_ms > 1000 || retained_gate < 1 || retained_gate > 100) {
    return fail(invalid_options("phrase release must be 0..=1000 ms and retained gate 1..=100 percent"));
  }
  return solve_bass_fretboard(policy, song, events, release_ms, retained_gate, true,
                              tempo_ceiling);
}

}  // namespace velloran::arranger
