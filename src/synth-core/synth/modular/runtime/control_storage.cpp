/*
 * Moves smoothed control values toward their targets and writes each new value into a control
 * array. Entries come in three kinds, held in one variant, so a storage uses a single arithmetic
 * throughout. An active bit marks each entry that still needs stepping: the first 64 sit in one
 * word, later ones in overflow words, and a summary word tells which overflow words are non-zero.
 * Setting a target raises the bit, and a pass steps the raised entries and drops the bit once a
 * step leaves the entry bitwise the same.
 */
#include "synth-core/synth/modular/runtime/control_storage.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/float_bits.hpp"
#include "base/result.hpp"
#include "dsp-core/numeric/error_free_sum.hpp"

namespace velloran::synth {
namespace {

// Wide smoother state is held multiplied by 2^512, which keeps small remainders and rounding
// errors far from the bottom of the binary64 range. A snappable target is below 2^128 in size, so
// its scaled form stays under 2^640 and cannot overflow.
constexpr double kScale = 0x1p512;
constexpr double kLargestBinary32 = 3.4028234663852886e38;

using Pair = dsp::DoubleSum;
using dsp::quick_two_sum;
using dsp::two_sum;

// Accepts only targets that stay finite when scaled and when narrowed to float; NaN and the
// infinities are refused.
bool snappable(double target) { return std::isfinite(target) && std::fabs(target) <= kLargestBinary32; }

// Mask with the lowest n bits set, so n = 3 gives binary 111. Shifting a 64-bit value by 64 is
// undefined, hence the separate case for full words.
std::uint64_t low_bits(std::size_t n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

// Steps entry i; returns its value and whether the entry stayed bitwise
// unchanged.
struct Stepped {
  double value;
  bool unchanged;
};

Stepped step_entry(SmootherF32& m) {
  const float before = m.current;
  m.current = (m.target - m.current) * m.coefficient + m.current;
  // The entry counts as unchanged once the increment is too small to alter the rounded float,
  // which can happen slightly short of the target. Comparing bits also lets a NaN that repeats
  // itself settle, where == would not.
  return {m.current, base::same_bits(before, m.current)};
}

Stepped step_entry(SmootherF64& m) {
  const double before = m.current;
  // A coefficient of 1 assigns the target directly, since going through the difference could round
  // to a neighbouring value.
  if (m.coefficient == 1.0) {
    m.current = m.target;
  } else {
    const double distance = m.target - m.current;
    // The difference of two finite values can overflow, for example 1.5e308 minus -1.5e308. The
    // weighted form avoids that difference and keeps the result finite.
    m.current = std::isfinite(distance) ? m.current + m.coefficient * distance
                                        : m.target * m.coefficient + (1.0 - m.coefficient) * m.current;
  }
  return {m.current, base::same_bits(before, m.current)};
}

Stepped step_entry(WideSmoother& m) {
  const WideSmoother before = m;
  const double value = step_wide_smoother(m);
  // The state is a high and low pair, so a change in the low part alone keeps the entry active
  // even when the returned value looks the same.
  const bool unchanged = base::same_bits(before.scaled_high, m.scaled_high) &&
                         base::same_bits(before.scaled_low, m.scaled_low) &&
                         base::same_bits(before.target, m.target) &&
                         base::same_bits(before.coefficient, m.coefficient);
  return {value, unchanged};
}

// Steps each active entry once and hands its index and value to write. The loops walk copies of
// the bit words, so clearing bits in the stored words does not disturb the iteration.
template <class Write>
void advance_with(ControlStorage& storage, Write write) {
  std::visit(
      [&](auto& entries) {
        const auto visit_bit = [&](std::size_t index, std::uint64_t& word, std::uint64_t bit) {
          if (index >= entries.size()) base::panic("active smoother bit lies inside the smoother storage");
          const Stepped s = step_entry(entries[index]);
          // The value is written before the bit is dropped, so the control also receives the
          // result of the entry's last step.
          write(index, s.value);
          if (s.unchanged) word &= ~bit;
        };
        std::uint64_t first = storage.active;
        while (first != 0) {
          const auto b = static_cast<std::size_t>(std::countr_zero(first));
          // Clears the lowest set bit, the one just found, so the loop runs once per active entry.
          first &= first - 1;
          visit_bit(b, storage.active, std::uint64_t{1} << b);
        }
        std::uint64_t summary = storage.summary;
        while (summary != 0) {
          const auto h = static_cast<std::size_t>(std::countr_zero(summary));
          summary &= summary - 1;
          if (h >= storage.overflow.size()) base::panic("smoother summary bit names an overflow word");
          std::uint64_t& word = storage.overflow[h];
          std::uint64_t bits = word;
          while (bits != 0) {
            const auto b = static_cast<std::size_t>(std::countr_zero(bits));
            bits &= bits - 1;
            // Word h, bit b stands for entry 64 + 64h + b: h = 1 and b = 3 give entry 131.
            visit_bit(64 + 64 * h + b, word, std::uint64_t{1} << b);
          }
          // The summary bit may go only when the whole word is empty; dropping it earlier would
          // hide entries still moving.
          if (word == 0) storage.summary &= ~(std::uint64_t{1} << h);
        }
      },
      storage.smoothers);
}

// Words needed past the first 64 entries, rounded up: 64 entries need 0, 65 need 1, 128 need 1 and
// 129 need 2.
std::size_t overflow_words(std::size_t n) { return n > 64 ? (n - 64 + 63) / 64 : 0; }

}  // namespace

std::size_t ControlStorage::smoother_count() const {
  return std::visit([](const auto& entries) { return entries.size(); }, smoothers);
}

ControlStorage new_control_storage(std::vector<float> controls, std::optional<std::vector<double>> wide_controls,
                                   std::uint8_t smoother_kind, std::size_t smoother_count) {
  ControlStorage s;
  // Starting value of entry i: the wide control if there is one, else the float control, else 0. A
  // smoother without a control is thus allowed here.
  const auto start = [&](std::size_t i) {
    if (wide_controls && i < wide_controls->size()) return (*wide_controls)[i];
    return i < controls.size() ? static_cast<double>(controls[i]) : 0.0;
  };
  switch (smoother_kind) {
    case 0: {
      std::vector<SmootherF32> e(smoother_count);
      for (std::size_t i = 0; i < smoother_count; ++i) {
        const auto v = static_cast<float>(start(i));
        e[i] = {v, v, 1.0f};
      }
      s.smoothers = std::move(e);
      break;
    }
    case 1: {
      std::vector<SmootherF64> e(smoother_count);
      for (std::size_t i = 0; i < smoother_count; ++i) e[i] = {start(i), start(i), 1.0};
      s.smoothers = std::move(e);
      break;
    }
    case 2: {
      std::vector<WideSmoother> e(smoother_count);
      for (std::size_t i = 0; i < smoother_count; ++i) e[i] = new_wide_smoother(start(i), 0.0, 48000.0);
      s.smoothers = std::move(e);
      break;
    }
    default:
      base::panic("smoother storage kind is 0, 1 or 2");
  }
  // The arrays are moved only now because start reads them while the entries are built.
  s.controls = std::move(controls);
  s.wide_controls = std::move(wide_controls);
  s.overflow.assign(overflow_words(smoother_count), 0);
  return s;
}

// Changes the target and rate but leaves the current state alone, so the next pass continues from
// where the entry stands. The bit is raised even if the entry is already at the target; a later
// pass drops it again.
void set_smoother_target(ControlStorage& storage, std::size_t index, double target, double coefficient) {
  std::visit(
      [&](auto& entries) {
        if (index >= entries.size()) base::panic("smoother index lies inside the smoother storage");
        auto& e = entries[index];
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, SmootherF32>) {
          e.target = static_cast<float>(target);
          e.coefficient = static_cast<float>(coefficient);
        } else {
          e.target = target;
          e.coefficient = coefficient;
        }
      },
      storage.smoothers);
  if (index < 64) {
    storage.active |= std::uint64_t{1} << index;
  } else {
    // Index 200 is 136 past the first word, so it lands in overflow word 2, bit 8. The bounds
    // check above ensures that this word exists.
    const std::size_t h = (index - 64) / 64;
    storage.overflow[h] |= std::uint64_t{1} << ((index - 64) % 64);
    storage.summary |= std::uint64_t{1} << h;
  }
}

bool smoother_is_active(const ControlStorage& storage, std::size_t index) {
  if (index < 64) return (storage.active >> index) & 1u;
  const std::size_t h = (index - 64) / 64;
  // An index beyond the overflow words reports inactive instead of panicking.
  return h < storage.overflow.size() && ((storage.overflow[h] >> ((index - 64) % 64)) & 1u) != 0;
}

// Advances the scaled high and low pair by coefficient times the remaining distance, carrying
// rounding errors in the low part so that slow glides keep moving when a single double would
// stall.
double step_wide_smoother(WideSmoother& m) {
  if (m.coefficient == 1.0) {
    // A target outside the snappable range is still returned, but the stored state keeps its old
    // value.
    if (snappable(m.target)) {
      m.scaled_high = m.target * kScale;
      m.scaled_low = 0.0;
    }
    return m.target;
  }
  const WideSmoother before = m;
  // Re-normalises the pair so that the low part is only the rounding remainder of the high part
  // before the distance is taken.
  if (m.scaled_low != 0.0) {
    const Pair n = two_sum(m.scaled_high, m.scaled_low);
    m.scaled_high = n.hi;
    m.scaled_low = n.lo;
  }
  if (m.scaled_high == 0.0 && m.scaled_low == 0.0 && m.target == 0.0) {
    m.scaled_high = 0.0;
    m.scaled_low = 0.0;
    return 0.0;
  }
  // (target x 2^512 - state) as a double-double.
  const Pair d0 = two_sum(m.target * kScale, -m.scaled_high);
  const Pair d = quick_two_sum(d0.hi, d0.lo - m.scaled_low);
  // times the coefficient, with the product's exact error.
  const double p = d.hi * m.coefficient;
  // The fused multiply-add recovers what rounding lost in p; the low part of the distance then
  // adds its own share.
  const double p_error = std::fma(d.hi, m.coefficient, -p) + d.lo * m.coefficient;
  // added to the state.
  const Pair s = two_sum(m.scaled_high, p);
  const Pair next = quick_two_sum(s.hi, s.lo + (m.scaled_low + p_error));
  m.scaled_high = next.hi;
  m.scaled_low = next.lo;
  const double result = renormalize_wide_value(m);
  const bool unchanged =
      base::same_bits(before.scaled_high, m.scaled_high) && base::same_bits(before.scaled_low, m.scaled_low);
  // The state has stopped moving and already reads as the target, so any leftover in the pair is
  // replaced by the exact scaled target. If that alters a bit, step_entry sees a change and keeps
  // the entry for another pass.
  if (unchanged && result == m.target) {
    if (snappable(m.target)) {
      m.scaled_high = m.target * kScale;
      m.scaled_low = 0.0;
      return m.target;
    }
  }
  return result;
}

void advance_control_smoothers(ControlStorage& storage) {
  advance_with(storage, [&](std::size_t i, double value) {
    if (i >= storage.controls.size()) base::panic("smoother index lies inside the control array");
    storage.controls[i] = static_cast<float>(value);
  });
}

// Updates the binary64 controls only; the float array is not refreshed here.
void advance_wide_control_smoothers(ControlStorage& storage) {
  if (!storage.wide_controls) base::panic("binary64 smoother pass needs binary64 controls");
  std::vector<double>& wide = *storage.wide_controls;
  advance_with(storage, [&](std::size_t i, double value) {
    if (i >= wide.size()) base::panic("smoother index lies inside the control array");
    wide[i] = value;
  });
}

// Jumps the entries that have a control to their targets, copies the results out and then marks
// all entries active, so the next pass checks each one again.
void snap_node_controls(ControlStorage& storage) {
  const std::size_t n = storage.smoother_count();
  const std::size_t target_count = storage.wide_controls ? storage.wide_controls->size() : storage.controls.size();
  std::visit(
      [&](auto& entries) {
        for (std::size_t i = 0; i < std::min(n, target_count); ++i) {
          auto& e = entries[i];
          using E = std::decay_t<decltype(e)>;
          double value = 0.0;
          if constexpr (std::is_same_v<E, WideSmoother>) {
            if (snappable(e.target)) {
              e.scaled_high = e.target * kScale;
              e.scaled_low = 0.0;
            }
            value = renormalize_wide_value(e);
          } else {
            // A NaN or infinite target is not adopted; the entry keeps its current value and that
            // is what gets written.
            if (std::isfinite(e.target)) e.current = e.target;
            value = static_cast<double>(e.current);
          }
          if (storage.wide_controls) {
            (*storage.wide_controls)[i] = value;
          } else {
            storage.controls[i] = static_cast<float>(value);
          }
        }
      },
      storage.smoothers);
  // Brings the float array in line with the wide one, including controls that have no smoother.
  if (storage.wide_controls) {
    const std::size_t m = std::min(storage.controls.size(), storage.wide_controls->size());
    for (std::size_t i = 0; i < m; ++i) storage.controls[i] = static_cast<float>((*storage.wide_controls)[i]);
  }
  storage.active = low_bits(std::min<std::size_t>(n, 64));
  for (std::size_t h = 0; h < storage.overflow.size(); ++h) {
    // With n = 130 the first word is full, overflow word 0 covers 66 and is filled with 64 bits,
    // and word 1 covers 2 and gets binary 11.
    const std::size_t covered = n - 64 - 64 * h;  // positive: h < overflow word count
    storage.overflow[h] = low_bits(std::min<std::size_t>(covered, 64));
  }
  storage.summary = low_bits(std::min<std::size_t>(storage.overflow.size(), 64));
}

}  // namespace velloran::synth
