#include "synth-core/synth/sample/grain/grain_window.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

bool same_window(std::uint64_t length, std::uint32_t width_bits, std::uint32_t skew_bits, std::uint8_t kind,
                 const GrainWindowSpec& spec) {
  return length == spec.length && width_bits == std::bit_cast<std::uint32_t>(spec.width_f32) &&
         skew_bits == std::bit_cast<std::uint32_t>(spec.skew_f32) && kind == spec.kind;
}

}  // namespace


GrainWindowSpec make_grain_window_spec(std::uint64_t length, float width, float skew, std::uint8_t kind) {
  GrainWindowSpec spec;
  spec.length = length;
  spec.width = static_cast<double>(width);
  spec.skew = static_cast<double>(skew);
  spec.gaussian_floor = std::exp(-0.5 / (spec.width * spec.width));
  spec.width_f32 = width;
  spec.skew_f32 = skew;
  spec.kind = kind;
  return spec;
}

double grain_window_value(const GrainWindowSpec& spec, std::uint64_t i) {
  const std::uint64_t n = spec.length;
  if (i == 0 || n < 2 || i >= n - 1) return 0.0;
  const double e = grain_window_position(spec, i);
  switch (spec.kind) {
    case 0: return hann_window_of(e * kPi);
    case 1:
      return 1.0 - std::fabs((e + e) - 1.0);
    case 2: {
      const double t = ((e + e) - 1.0) / spec.width;
      const double floor = spec.gaussian_floor;
      return (std::exp((-0.5 * t) * t) - floor) / (1.0 - floor);
    }
    default: {
      const double h = std::isnan(e) ? 1.0 - e : std::min(e, 1.0 - e);
      if (h >= 0.5 * spec.width) return 1.0;
      return 0.5 - std::cos((h * kTwoPi) / spec.width) * 0.5;
    }
  }
}

GrainWindowMemo new_grain_window_memo(const GrainWindowMemoLayout& layout, PreparedWindowSelector selector,
                                      std::shared_ptr<const PreparedGrainWindow> prepared) {
  GrainWindowMemo memo;
  memo.selector = selector;
  memo.prepared = std::move(prepared);
  memo.entries.assign(layout.entry_count, GrainWindowEntry{});
  memo.values.assign(layout.value_count, GrainWindowValue{});
  memo.mask = layout.mask;
  return memo;
}

void copy_grain_window_memo(GrainWindowMemo& d, const GrainWindowMemo& s) {
  if (d.entries.size() != s.entries.size() || d.values.size() != s.values.size()) {
    base::panic("checkpoint grain window memo layout");
  }
  std::copy(s.entries.begin(), s.entries.end(), d.entries.begin());
  std::copy(s.values.begin(), s.values.end(), d.values.begin());
  d.mask = s.mask;
  d.ring_position = s.ring_position;
  d.next_id = s.next_id;
}

GrainWindowClaim claim_grain_window(GrainWindowMemo& memo, const GrainWindowSpec& spec, std::uint64_t length,
                                    double spacing) {
  GrainWindowClaim claim;
  claim.spec = spec;
  claim.spec.length = length;
  if (memo.selector != PreparedWindowSelector::None && memo.prepared != nullptr) {
    const GrainWindowSpec& p = memo.prepared->spec;
    if (same_window(p.length, std::bit_cast<std::uint32_t>(p.width_f32), std::bit_cast<std::uint32_t>(p.skew_f32),
                    p.kind, claim.spec)) {
      claim.prepared = true;
      return claim;
    }
  }
  // Triangle windows are cheaper to compute than to look up.
  if (!memo.entries.empty() && spec.kind != 1) {
    for (const GrainWindowEntry& entry : memo.entries) {
      if (entry.id != 0 && same_window(entry.length, entry.width_bits, entry.skew_bits, entry.kind, claim.spec)) {
        claim.id = entry.id;
        break;
      }
    }
    if (claim.id == 0 && memo.next_id != 0) {
      if (memo.ring_position >= memo.entries.size()) base::panic("grain window ring position");
      GrainWindowEntry& entry = memo.entries[memo.ring_position];
      entry = {length, std::bit_cast<std::uint32_t>(spec.width_f32), std::bit_cast<std::uint32_t>(spec.skew_f32),
               spec.kind, memo.next_id};
      claim.id = memo.next_id;
      // After the last id the counter stays 0: memoisation ends for this cloud.
      memo.next_id = memo.next_id == 0xffffffffu ? 0 : memo.next_id + 1;
      memo.ring_position = memo.ring_position + 1 == memo.entries.size() ? 0 : memo.ring_position + 1;
    }
  }
  claim.masked = static_cast<double>(memo.mask) + 1.0 >= spacing * static_cast<double>(memo.entries.size());
  return claim;
}

double grain_window_sample(GrainWindowMemo& memo, const GrainWindowClaim& claim, std::uint64_t i, bool memoise) {
  const std::uint64_t n = claim.spec.length;
  if (i == 0 || i + 1 >= n) return 0.0;
  if (claim.prepared && memo.prepared != nullptr) {
    const std::vector<double>& table = memo.prepared->table;
    return i < table.size() ? table[i] : grain_window_value(claim.spec, i);
  }
  if (!memoise || claim.id == 0 || i > 0xffffffffu) return grain_window_value(claim.spec, i);
  std::size_t slot = 0;
  if (claim.masked) {
    slot = static_cast<std::size_t>(i & memo.mask);
  } else if (i < memo.values.size()) {
    slot = static_cast<std::size_t>(i);
  } else {
    return grain_window_value(claim.spec, i);
  }
  // A masked slot past the table would be a planning fault: compute instead.
  if (slot >= memo.values.size()) return grain_window_value(claim.spec, i);
  const std::uint64_t key = i | (static_cast<std::uint64_t>(claim.id) << 32);
  GrainWindowValue& v = memo.values[slot];
  if (v.key == key) return v.value;
  const double value = grain_window_value(claim.spec, i);
  v = {key, value};
  return value;
}

}  // namespace velloran::synth
