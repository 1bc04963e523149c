/*
 * Holds the filter bank's vector kernels to the bits of simpler runs. One test steps the bank at
 * each supported level against ScalarBank, which runs the bands one by one with the bank's
 * coefficients and its own memory. Another steps twin sets of banks, one set alone and one through
 * the batch call, after giving both the same controls and warm-up. The remaining two check which
 * kernel a new bank picks and that skipping repeated controls changes nothing. Most comparisons
 * use memcmp, so even a zero of the other sign counts as a difference.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsp-core/cpu/cpu_features.hpp"
#include "filter-core/filter_bank.hpp"
#include "filter-core/sanitize.hpp"

namespace velloran::filter {
namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each band stepped alone on its own record, with the bank's current
// coefficients: what every lane of the vector kernel must reproduce.
struct ScalarBank {
  // Of each stored band just the four integrator values are read back. The coefficients beside
  // them are leftovers of the last step, replaced by the bank's at the next one, so a redesign
  // takes effect at once while the filter memory carries on.
  std::array<FilterBankBand, kFilterBankBands> states{};

  std::array<float, kFilterBankBands> step(const FilterBankState& bank, float input) {
    // The input is cleaned once here and each band's output again below, because
    // process_filter_bank_band is given the bare band arithmetic to do. Without both steps, the
    // NaN and huge signals would not compare equal.
    const float x = sanitize_signal(input);
    std::array<float, kFilterBankBands> out{};
    for (std::size_t i = 0; i < kFilterBankBands; ++i) {
      FilterBankBand band = bank.bands[i];
      band.first.ic1eq = states[i].first.ic1eq;
      band.first.ic2eq = states[i].first.ic2eq;
      band.second.ic1eq = states[i].second.ic1eq;
      band.second.ic2eq = states[i].second.ic2eq;
      out[i] = sanitize_signal(process_filter_bank_band(band, x));
      states[i] = band;
    }
    return out;
  }
};

struct SignalCase {
  std::string name;
  // A plain function pointer, so the cases can use lambdas that capture nothing; n counts samples
  // from 0.
  float (*input)(int n);
  // Raw control changes at sample 200 (index, value).
  std::vector<std::pair<std::size_t, float>> changes;
};

struct LevelCase {
  dsp::KernelLevel level;
  std::uint8_t kernel;
};

// Pairs each processor level with the number stored in FilterBankState::kernel. The numbers must
// agree with those expected in TheBankTakesTheHighestKernelTheFeaturesAllow.
constexpr LevelCase kLevels[] = {{dsp::KernelLevel::Sse2, 0},
                                 {dsp::KernelLevel::Avx, 1},
                                 {dsp::KernelLevel::Avx2, 2},
                                 {dsp::KernelLevel::Avx512f, 3}};

class FilterBankLanes : public ::testing::TestWithParam<SignalCase> {};

TEST_P(FilterBankLanes, EveryLevelGivesEachBandsScalarBits) {
  const SignalCase& c = GetParam();
  for (const LevelCase& l : kLevels) {
    // Running a kernel whose instructions the processor lacks would end the whole test program, so
    // such a level is reported and passed over while the others still run.
    if (!dsp::cpu_supports(l.level)) {
      std::printf("skipped: this processor has no %s\n", std::string(dsp::kernel_level_name(l.level)).c_str());
      continue;
    }
    FilterBankState bank = new_filter_bank(48000.0f);
    // new_filter_bank picks a kernel from the processor's features; overwriting it forces the
    // level under test.
    bank.kernel = l.kernel;
    ScalarBank reference;
    FilterBankRawControls raw = filter_bank_default_controls();
    std::size_t mismatches = 0;
    for (int n = 0; n < 600; ++n) {
      if (n == 200) {
        for (const auto& [index, value] : c.changes) raw[index] = value;
        update_filter_bank(bank, raw);
      }
      const float x = c.input(n);
      // The reference reads its coefficients from the bank, so it has to step after any update at
      // this sample, as it does here. It leaves the bank untouched, and the vector step that
      // follows starts from its own memory.
      const auto want = reference.step(bank, x);
      const auto got = process_filter_bank_sample(bank, x);
      // Mismatching samples are counted, not asserted one by one, so a broken kernel gives one
      // failure per level with the number of bad samples.
      if (std::memcmp(want.data(), got.data(), sizeof want) != 0) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u) << kernel_level_name(l.level);
  }
}

// The changes use raw control indices: 0 to 11 are centres, 12 tuning, 13 bandpass Q, 14 spacing,
// 15 the lowpass edge and 16 the highpass edge. In the burst signal NaN wins where both conditions
// hold: n = 3 gives NaN, n = 5 gives minus infinity, and n = 38 (38 % 7 = 3, 38 % 11 = 5) gives
// NaN.
INSTANTIATE_TEST_SUITE_P(
    Signals, FilterBankLanes,
    ::testing::Values(
        SignalCase{"Sine", [](int n) { return std::sin(0.05f * static_cast<float>(n)); }, {}},
        SignalCase{"ImpulseThenTinyTail", [](int n) { return n == 0 ? 1.0f : 1e-33f; }, {}},
        SignalCase{"HugeAlternating", [](int n) { return n % 2 ? 3e30f : -3e30f; }, {}},
        SignalCase{"NaNAndInfinityBursts",
                   [](int n) { return n % 7 == 3 ? kNaNf : (n % 11 == 5 ? -kInf : 0.4f * std::cos(0.3f * n)); },
                   {}},
        SignalCase{"NarrowQAndTuningMidway", [](int n) { return std::sin(0.21f * static_cast<float>(n)); },
                   {{12, 7.5f}, {13, 31.0f}, {14, 1.7f}}},
        SignalCase{"EdgesAtTheLimit", [](int n) { return n % 3 == 0 ? 0.9f : -0.2f; },
                   {{15, 21000.0f}, {16, 20.0f}, {0, 30000.0f}}}),
    [](const auto& info) { return info.param.name; });

TEST(FilterBankLanes, TheBankTakesTheHighestKernelTheFeaturesAllow) {
  const dsp::CpuFeatures f = dsp::effective_cpu_features();
  // Tested from the widest down, so a processor with several of these features gets the highest
  // number. The effective features are used, the same ones the bank's own choice is named after.
  const std::uint8_t want = f.avx512f ? 3 : (f.avx2 ? 2 : (f.avx ? 1 : 0));
  EXPECT_EQ(filter_bank_kernel_for_effective_features(), want);
  EXPECT_EQ(new_filter_bank(48000.0f).kernel, want);
}

// Repeated bits skip the update; compared with a bank that forgets the last
// controls before every update, the designs and outputs stay the same bits.
TEST(FilterBankLanes, SkippedRepeatedControlsMatchFullUpdates) {
  FilterBankState skipping = new_filter_bank(48000.0f);
  FilterBankState full = new_filter_bank(48000.0f);
  const FilterBankRawControls base = filter_bank_default_controls();
  std::vector<FilterBankRawControls> sequence;
  for (int step = 0; step < 12; ++step) {
    FilterBankRawControls raw = base;
    // The three controls cycle with periods 4, 3 and 5, so zeros of both signs, NaN and an
    // out-of-range centre meet in changing combinations. Step 0 has -0.0, NaN and 40000; step 5
    // has 0.0, 5 and 40000.
    raw[12] = step % 4 == 0 ? -0.0f : (step % 4 == 1 ? 0.0f : static_cast<float>(step));
    raw[13] = step % 3 == 0 ? kNaNf : 5.0f;
    raw[5] = step % 5 == 0 ? 40000.0f : 510.0f;
    sequence.push_back(raw);
    // Pushed twice so that every second update repeats the previous bits exactly, NaN included,
    // which is the case the skip exists for.
    sequence.push_back(raw);
  }
  for (std::size_t s = 0; s < sequence.size(); ++s) {
    update_filter_bank(skipping, sequence[s]);
    // Has to be cleared before each update, since the update itself records the controls as the
    // last ones again.
    full.last_raw_valid = false;
    update_filter_bank(full, sequence[s]);
    ASSERT_EQ(std::memcmp(&skipping.bands, &full.bands, sizeof full.bands), 0) << s;
    ASSERT_EQ(std::memcmp(&skipping.lanes, &full.lanes, sizeof full.lanes), 0) << s;
    for (int n = 0; n < 8; ++n) {
      // The phase runs on across control sets: s = 2, n = 3 is sample 19, so the sine has no
      // restart at an update.
      const float x = std::sin(0.3f * static_cast<float>(s * 8 + n));
      ASSERT_EQ(process_filter_bank_sample(skipping, x), process_filter_bank_sample(full, x)) << s;
    }
  }
}

// Several banks stepped in one call against each stepped alone: banks
// tuned apart, one redesigned midway, one fed NaN and huge values, some
// warmed up longer than others, at every kernel level; the rows and every
// bank's state must keep the single call's bits.
struct BatchCase {
  std::string name;
  std::size_t banks;
  float (*input)(std::size_t bank, int n);
  // GoogleTest finds this by argument-dependent lookup and prints the name in place of the
  // object's raw bytes.
  friend void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }
};

class FilterBankBatch : public ::testing::TestWithParam<BatchCase> {};

// Depends on nothing but the bank and sample number, so both twins of a bank get equal controls.
// Bank 3 at n = 50 has tuning 4.5 - 6 + 0.01 x 10 = -1.4 and Q 5. Its tuning climbs for 40 samples
// and then drops back, which changes its controls at every sample.
FilterBankRawControls batch_controls(std::size_t bank, int n) {
  FilterBankRawControls raw = filter_bank_default_controls();
  raw[12] = 1.5f * static_cast<float>(bank) - 6.0f;  // tuning
  raw[13] = 2.0f + static_cast<float>(bank % 5);      // bandpass Q
  if (bank == 2 && n >= 150) raw[14] = 1.6f;          // spacing, redesign midway
  if (bank == 3) raw[12] += 0.01f * static_cast<float>(n % 40);
  return raw;
}

TEST_P(FilterBankBatch, EveryBankKeepsItsSingleStepBits) {
  const BatchCase& c = GetParam();
  for (const LevelCase& l : kLevels) {
    if (!dsp::cpu_supports(l.level)) {
      std::printf("skipped: this processor has no %s\n", std::string(dsp::kernel_level_name(l.level)).c_str());
      continue;
    }
    std::vector<FilterBankState> alone;
    std::vector<FilterBankState> together;
    for (std::size_t b = 0; b < c.banks; ++b) {
      FilterBankState bank = new_filter_bank(48000.0f);
      bank.kernel = l.kernel;
      update_filter_bank(bank, batch_controls(b, 0));
      // Bank b is warmed up for 7 x b samples, none for bank 0 and 28 for bank 4, so the banks
      // enter the batch with different memories. This comes before the two copies are taken, so
      // twins start equal.
      for (std::size_t n = 0; n < 7 * b; ++n) process_filter_bank_sample(bank, std::cos(0.4f * static_cast<float>(n)));
      alone.push_back(bank);
      together.push_back(bank);
    }
    std::vector<FilterBankState*> pointers;
    // The addresses are taken once the vector is complete; a later push_back could move the banks
    // and leave these pointers dangling.
    for (FilterBankState& bank : together) pointers.push_back(&bank);
    std::vector<float> inputs(c.banks);
    std::vector<std::array<float, kFilterBankLanes>> rows(c.banks);
    for (int n = 0; n < 300; ++n) {
      for (std::size_t b = 0; b < c.banks; ++b) {
        update_filter_bank(alone[b], batch_controls(b, n));
        update_filter_bank(together[b], batch_controls(b, n));
        inputs[b] = c.input(b, n);
      }
      // The rows lie one after another, kFilterBankLanes floats per bank, so the vector of arrays
      // can be passed as a plain two-dimensional array.
      process_filter_bank_samples(pointers, inputs.data(),
                                  reinterpret_cast<float (*)[kFilterBankLanes]>(rows.data()));
      for (std::size_t b = 0; b < c.banks; ++b) {
        const auto want = process_filter_bank_sample(alone[b], inputs[b]);
        ASSERT_EQ(std::memcmp(want.data(), rows[b].data(), sizeof want), 0)
            << kernel_level_name(l.level) << ", bank " << b << ", sample " << n;
        // Bands end at index 13, so the last two lanes carry no band and must come out as zero.
        ASSERT_EQ(rows[b][14], 0.0f);
        ASSERT_EQ(rows[b][15], 0.0f);
        // Comparing the memory after each sample catches a wrong state at the step that caused it,
        // even if the outputs still agree.
        ASSERT_EQ(std::memcmp(&alone[b].lanes, &together[b].lanes, sizeof alone[b].lanes), 0)
            << kernel_level_name(l.level) << ", bank " << b << ", sample " << n;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Banks, FilterBankBatch,
    ::testing::Values(
        BatchCase{"OneBank", 1, [](std::size_t, int n) { return std::sin(0.05f * static_cast<float>(n)); }},
        BatchCase{"FiveBanksApart",
                  5,
                  [](std::size_t b, int n) { return std::sin((0.03f + 0.02f * static_cast<float>(b)) * n); }},
        BatchCase{"NineteenWithBadInputs",
                  19,
                  [](std::size_t b, int n) {
                    // Bad values go to single banks, so a leak between neighbours in the batch
                    // would show in banks fed plain cosines.
                    if (b == 4 && n % 9 == 2) return kNaNf;
                    if (b == 5) return n % 2 ? 3e30f : -kInf;
                    if (b == 6) return n == 0 ? 1.0f : 1e-33f;
                    return 0.7f * std::cos((0.01f + 0.013f * static_cast<float>(b)) * static_cast<float>(n));
                  }},
        // Square waves at the input's limit ring past the rows' limit of
        // 1e6 in both directions (the highpass at once, the resonant
        // bandpasses as they build up), so both bounds of it are met.
        BatchCase{"SquaresPastTheSignalLimit",
                  4,
                  [](std::size_t b, int n) {
                    // Bank 0 flips sign at each sample, while bank 3 holds a level for 95. For
                    // bank 1, n = 7 gives 7 % 12 = 7, not below 6, hence -1e6.
                    const int period = b == 0 ? 2 : (b == 1 ? 12 : (b == 2 ? 40 : 190));
                    return n % period < period / 2 ? 1e6f : -1e6f;
                  }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::filter
