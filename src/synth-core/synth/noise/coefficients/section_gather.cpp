/*
 * Copies one chosen tap from four or eight consecutive section shapes into an array, panicking on
 * a bad position or range.
 */
#include "synth-core/synth/noise/coefficients/section_gather.hpp"

#include "base/result.hpp"

namespace velloran::synth {
namespace {

// Positions 0 to 2 select the taps; w cannot be reached this way.
double coefficient(const NoiseSectionShape& shape, std::size_t position) {
  switch (position) {
    case 0: return shape.s0;
    case 1: return shape.s1;
    case 2: return shape.s2;
    default: base::panic("noise section coefficient position out of range");
  }
}

template <std::size_t Lanes>
std::array<double, Lanes> gather(const NoiseSectionShapes& table, std::size_t position, std::size_t first) {
  if (position > 2) base::panic("noise section coefficient position out of range");
  // Testing first against the limit beforehand keeps the unsigned subtraction from wrapping. With
  // a limit of 32 and four lanes, first = 28 leaves exactly 4 and passes, while 29 leaves 3 and
  // panics. The bound is the table's capacity, so the caller must know how many entries are in
  // use.
  if (first > kMaxNoiseSections || kMaxNoiseSections - first < Lanes) {
    base::panic("noise section gather past the last section");
  }
  std::array<double, Lanes> out{};
  for (std::size_t i = 0; i < Lanes; ++i) out[i] = coefficient(table[first + i], position);
  return out;
}

}  // namespace

std::array<double, 4> gather_section_coefficients_4(const NoiseSectionShapes& table, std::size_t position,
                                                    std::size_t first) {
  return gather<4>(table, position, first);
}

std::array<double, 8> gather_section_coefficients_8(const NoiseSectionShapes& table, std::size_t position,
                                                    std::size_t first) {
  return gather<8>(table, position, first);
}

}  // namespace velloran::synth
