/*
 * Prepares complete mixtures from noise banks and hand-made tables and checks the result against
 * independent FFTW transforms, the tables' own samples and the planned memory sizes. Data runs
 * from a bank through a storage plan and the built storage to a harmonic bound, which is then
 * assembled into the mixture with its Taylor records, readers and moment trees.
 * prepare_wavetable_mixture does this in one call, while the budgeted tests run the stages one at
 * a time and hand each a lease of the planned size. Every stage may refuse, so results are checked
 * before they are read.
 */
#include "synth-core/synth/wavetable/reconstruction/mixture_preparation.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_components.hpp"

#include <fftw3.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "synth-core/synth/wavetable/reconstruction/mixture_classification.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using F = MixturePreparationFailure;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Repeatable noise from a xorshift generator. The remainder lies in 0 to 2000000, so samples run
// from -1 to 1. The state must not start at 0, where xorshift would stay for good.
std::vector<float> frame(std::size_t n, unsigned seed) {
  std::vector<float> samples(n);
  std::uint32_t state = 2463534242u + seed;
  for (float& s : samples) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    s = static_cast<float>(state % 2000001) / 1000000.0f - 1.0f;
  }
  return samples;
}

WavetableSpec bank(std::size_t frames, std::size_t n) {
  WavetableSpec spec;
  spec.id = 5;
  // The frame index is the seed, so neighbouring frames differ and the frame step bound is above
  // 0.
  for (std::size_t f = 0; f < frames; ++f) spec.frames.push_back(frame(n, static_cast<unsigned>(f)));
  return spec;
}

// A storage of hand-made levels: one frame per level, each a run of T spans
// whose samples are `fill(i)`.
template <class Fill>
std::shared_ptr<const ReconstructionStorage> storage_of(std::vector<std::uint64_t> harmonics, Fill fill) {
  auto storage = std::make_shared<ReconstructionStorage>();
  storage->level_list = dsp::ExactArray<ReconstructionLevel>(harmonics.size());
  for (std::size_t k = 0; k < harmonics.size(); ++k) {
    // 32 * (harmonics + 1) spans, so 3 harmonics give 128 and 1 gives 64.
    const std::size_t t = 32 * (harmonics[k] + 1);
    std::vector<double> samples(t);
    for (std::size_t i = 0; i < t; ++i) samples[i] = fill(i, t);
    // Cell i starts at sample i: its c[0] is the sample value, which the checks below read back.
    const std::vector<SpanPolynomial> cells = dsp::build_periodic_entry_table(t, samples);
    ReconstructionLevel& level = storage->level_list[k];
    level.harmonic_count = harmonics[k];
    level.frames = dsp::ExactArray<ReconstructionFrameTable>(1);
    level.frames[0].cells = dsp::ExactArray<SpanPolynomial>(t);
    std::copy(cells.begin(), cells.end(), level.frames[0].cells.begin());
  }
  return storage;
}

// One cycle over the table, so only harmonic 1 is present, with amplitude 1.
double sine(std::size_t i, std::size_t t) {
  return std::sin(6.283185307179586 * static_cast<double>(i) / static_cast<double>(t));
}

class ScopedCsr {
 public:
  // Turns the given control bits on for a scope; the destructor puts the old word back even when
  // an ASSERT returns early.
  explicit ScopedCsr(unsigned set) : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | set); }
  ~ScopedCsr() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
};

// Two frames of 256 samples: 7 levels of 127 ... 1 harmonics.
class PreparedMixture : public ::testing::Test {
 protected:
  void SetUp() override {
    spec_ = bank(2, 256);
    auto plan = plan_reconstruction_storage(spec_);
    // A failed ASSERT in SetUp also skips the test body, so the tests can use mixture_ without
    // checking it.
    ASSERT_TRUE(plan.has_value());
    storage_ = build_reconstruction_storage(*plan);
    auto mixture = prepare_wavetable_mixture(storage_);
    ASSERT_TRUE(mixture.has_value()) << display(mixture.error());
    mixture_ = *mixture;
  }

  WavetableSpec spec_;
  std::shared_ptr<const ReconstructionStorage> storage_;
  SharedMixture mixture_;
};

// (2 / T) sum over k = 1..=c of |Re X_k| + |Im X_k| (order 0) and the same
// weighted by 2 pi k (order 1), X the FFTW transform of the table's samples.
std::pair<double, double> fftw_amplitudes(std::span<const SpanPolynomial> spans, std::uint64_t c) {
  const std::size_t t = spans.size();
  std::vector<std::complex<double>> in(t), out(t);
  // Takes the constant term of each cell, which is the table's sample at the start of that span.
  for (std::size_t i = 0; i < t; ++i) in[i] = spans[i].c[0];
  // With FFTW_ESTIMATE planning leaves the arrays alone, so the input may be filled beforehand.
  fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(t), reinterpret_cast<fftw_complex*>(in.data()),
                                    reinterpret_cast<fftw_complex*>(out.data()), FFTW_FORWARD, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  double m0 = 0.0;
  double m1 = 0.0;
  for (std::size_t k = 1; k <= c; ++k) {
    // The factor 2 / T turns a bin into an amplitude and accounts for the mirrored bin T - k,
    // which the loop does not visit.
    const double a = 2.0 * (std::fabs(out[k].real()) + std::fabs(out[k].imag())) / static_cast<double>(t);
    m0 += a;
    m1 += a * 6.283185307179586 * static_cast<double>(k);
  }
  return {m0, m1};
}

// The band-limited signal of the table's harmonics 1..=c half a sample after
// each sample, by FFTW: each bin turned by half a sample's phase.
std::vector<double> fftw_half_sample_values(std::span<const SpanPolynomial> spans, std::uint64_t c) {
  const std::size_t t = spans.size();
  // The vectors start at zero and the loop fills only bins 1 to c and their mirrors, so the mean
  // and higher bins drop out of the result.
  std::vector<std::complex<double>> in(t), spectrum(t), shifted(t), out(t);
  for (std::size_t i = 0; i < t; ++i) in[i] = spans[i].c[0];
  fftw_plan forward = fftw_plan_dft_1d(static_cast<int>(t), reinterpret_cast<fftw_complex*>(in.data()),
                                       reinterpret_cast<fftw_complex*>(spectrum.data()), FFTW_FORWARD, FFTW_ESTIMATE);
  fftw_execute(forward);
  fftw_destroy_plan(forward);
  for (std::size_t k = 1; k <= c; ++k) {
    // Half a sample is 1 / (2T) of the period, so harmonic k turns by 2 pi k / (2T) = pi k / T.
    const double angle = 3.141592653589793 * static_cast<double>(k) / static_cast<double>(t);
    shifted[k] = spectrum[k] * std::polar(1.0, angle);
    // The mirror bin turns the opposite way, which keeps the pair conjugate and the inverse
    // transform real.
    shifted[t - k] = spectrum[t - k] * std::polar(1.0, -angle);
  }
  fftw_plan inverse = fftw_plan_dft_1d(static_cast<int>(t), reinterpret_cast<fftw_complex*>(shifted.data()),
                                       reinterpret_cast<fftw_complex*>(out.data()), FFTW_BACKWARD, FFTW_ESTIMATE);
  fftw_execute(inverse);
  fftw_destroy_plan(inverse);
  std::vector<double> values(t);
  // FFTW's inverse is not scaled, so the division by T happens here.
  for (std::size_t i = 0; i < t; ++i) values[i] = out[i].real() / static_cast<double>(t);
  return values;
}

TEST_F(PreparedMixture, TaylorRecordsHoldTheTablesHarmonicAmplitudes) {
  ASSERT_EQ(mixture_->level_count(), 7u);
  EXPECT_EQ(mixture_->first_level_frames(), 2u);
  EXPECT_EQ(mixture_->taylor.derivatives->count, 127u);
  // Each level has half the harmonics of the one before, rounded down: 127, 63, 31 and so on to 1.
  const std::uint64_t expected[] = {127, 63, 31, 15, 7, 3, 1};
  for (std::size_t k = 0; k < 7; ++k) {
    const TaylorLevel& level = mixture_->taylor.levels[k];
    EXPECT_EQ(level.harmonic_count, expected[k]);
    ASSERT_EQ(level.records.size(), 2u);
    for (std::size_t f = 0; f < 2; ++f) {
      const TaylorRecord& record = level.records[f];
      const auto spans = storage_->levels()[k].frame_tables()[f].spans();
      // The reference sums come from the stored table itself, so an error here points at the
      // record and not at how the table was built.
      const auto [m0, m1] = fftw_amplitudes(spans, expected[k]);
      EXPECT_EQ(record.status, kTaylorRecordReady);
      EXPECT_NEAR(taylor_bound(record, 0), m0, 1e-12 * m0) << k << ":" << f;
      EXPECT_NEAR(taylor_bound(record, 1), m1, 1e-12 * m1) << k << ":" << f;
      EXPECT_NEAR(record.scale, taylor_bound(record, 0), 1e-12 * m0);
      // The order-0 bound is an amplitude: no sample of the table exceeds it.
      for (const SpanPolynomial& span : spans) EXPECT_LE(std::fabs(span.c[0]), taylor_bound(record, 0));
    }
  }
}

TEST_F(PreparedMixture, BoundsCoverTheTablesAndTheLastCrossLevelBoundIsZero) {
  const PreparedWavetableMixture& m = *mixture_;
  double peak = 0.0;
  double largest_a = 0.0;
  for (std::size_t k = 0; k < 7; ++k) {
    for (const ReconstructionFrameTable& table : storage_->levels()[k].frame_tables()) {
      for (const SpanPolynomial& span : table.spans()) peak = std::max(peak, std::fabs(span.c[0]));
    }
    for (const TaylorRecord& r : m.taylor.levels[k].records) largest_a = std::max(largest_a, taylor_bound(r, 0));
  }
  // Exact equality holds because the value is a maximum of these same bounds, with nothing added.
  EXPECT_EQ(m.largest_taylor_a, largest_a);
  // The harmonic bound has to lie above each sample and each amplitude sum, but only by rounding
  // allowances, a relative 1e-12 at the most.
  EXPECT_GE(m.harmonic_bound, peak);
  EXPECT_GE(m.harmonic_bound, largest_a);
  EXPECT_LT(m.harmonic_bound, largest_a * (1 + 1e-12));
  // Order 1 weights each harmonic by 2 pi k, which is at least 6.28, so it exceeds order 0 for a
  // sound that is not silent.
  EXPECT_GT(m.largest_taylor_b, m.largest_taylor_a);
  // Between samples the cells stay within the storage bound of the
  // band-limited signal they were built from.
  EXPECT_GT(m.storage_bound, 0.0);
  EXPECT_LT(m.storage_bound, 1e-6);
  // The first, middle and last level stand for all seven, each with its second frame.
  for (std::size_t k : {0u, 3u, 6u}) {
    const auto spans = storage_->levels()[k].frame_tables()[1].spans();
    const std::vector<double> midpoints = fftw_half_sample_values(spans, storage_->levels()[k].harmonic_count);
    double worst = 0.0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      double p = 0.0;
      // Horner's rule from c[7] down to c[0] at the middle of the cell. The decrement sits in the
      // condition because an unsigned j could never fall below 0.
      for (std::size_t j = 8; j-- > 0;) p = p * 0.5 + spans[i].c[j];
      worst = std::max(worst, std::fabs(p - midpoints[i]));
    }
    EXPECT_LE(worst, m.storage_bound) << "level " << k;
  }
  EXPECT_GT(m.frame_step_bound, 0.0);
  ASSERT_EQ(m.cross_level_bounds.size(), 7u);
  for (std::size_t k = 0; k + 1 < 7; ++k) EXPECT_GT(m.cross_level_bounds[k], 0.0) << k;
  // The last level has no next one to fade into, so no difference between levels has to be
  // covered.
  EXPECT_EQ(m.cross_level_bounds[6], 0.0);
  // This mixture was prepared without a budget, so its lease refers to none.
  EXPECT_FALSE(m.lease.budget());
}

TEST_F(PreparedMixture, ReadersEncloseEachFrameAndTreesCoverEachRun) {
  ASSERT_EQ(mixture_->readers.size(), 7u);
  ASSERT_EQ(mixture_->moment_trees.size(), 7u);
  for (std::size_t k = 0; k < 7; ++k) {
    ASSERT_EQ(mixture_->readers[k].size(), 2u);
    ASSERT_EQ(mixture_->moment_trees[k].size(), 2u);
    for (std::size_t f = 0; f < 2; ++f) {
      const ReaderEntry& reader = mixture_->readers[k][f];
      const auto spans = storage_->levels()[k].frame_tables()[f].spans();
      for (const SpanPolynomial& span : spans) {
        EXPECT_LE(reader.lower, span.c[0]);
        EXPECT_GE(reader.upper, span.c[0]);
      }
      // A frame of 512 spans, for example, has 512 / 4 - 1 = 127 nodes.
      EXPECT_EQ(mixture_->moment_trees[k][f].tree.nodes.size(), spans.size() / 4 - 1);
    }
  }
}

TEST(MixturePreparation, SingleLevelHasOneCrossLevelBoundOfZero) {
  auto mixture = prepare_wavetable_mixture(storage_of({1}, sine));
  ASSERT_TRUE(mixture.has_value()) << display(mixture.error());
  ASSERT_EQ((*mixture)->cross_level_bounds.size(), 1u);
  EXPECT_EQ((*mixture)->cross_level_bounds[0], 0.0);
  // With a single frame there are no neighbours to differ, so the step bound is exactly 0.
  EXPECT_EQ((*mixture)->frame_step_bound, 0.0);
  // One unit sine: amplitude 2 (|a| + |b|) = 1 within rounding.
  EXPECT_NEAR((*mixture)->largest_taylor_a, 1.0, 1e-12);
}

TEST(MixturePreparation, SilentFrameIsMarkedAndHasZeroAmplitude) {
  // Both levels hold zeros only. The status marks such a frame as silent rather than ready.
  auto mixture = prepare_wavetable_mixture(storage_of({3, 1}, [](std::size_t, std::size_t) { return 0.0; }));
  ASSERT_TRUE(mixture.has_value()) << display(mixture.error());
  const TaylorRecord& record = (*mixture)->taylor.levels[0].records[0];
  EXPECT_EQ(record.status, kTaylorRecordSilent);
  EXPECT_EQ(taylor_bound(record, 0), 0.0);
  // Nothing but the rounding allowances of a zero bound: a few subnormals.
  EXPECT_GT((*mixture)->harmonic_bound, 0.0);
  EXPECT_LT((*mixture)->harmonic_bound, 1e-320);
}

struct HarmonicRefusal {
  const char* name;
  double value;
};

class MixtureHarmonicRefusal : public ::testing::TestWithParam<HarmonicRefusal> {};

// A cell that is not finite, or values so large that the certificate
// overflows, leave no harmonic bound.
TEST_P(MixtureHarmonicRefusal, GivesHarmonicPreparation) {
  const double v = GetParam().value;
  // Replaces sample 5 in every level by the bad value. 1e308 is itself finite, and it is the sums
  // formed from it that overflow.
  auto storage = storage_of({3, 1}, [v](std::size_t i, std::size_t t) { return i == 5 ? v : sine(i, t); });
  // The refusal comes from the harmonic stage, and preparing in one call must pass it on with its
  // reason.
  EXPECT_FALSE(bound_reconstruction_harmonics(storage).has_value());
  auto mixture = prepare_wavetable_mixture(storage);
  ASSERT_FALSE(mixture.has_value());
  EXPECT_EQ(mixture.error(), F::HarmonicPreparation);
}

INSTANTIATE_TEST_SUITE_P(Cells, MixtureHarmonicRefusal,
                         ::testing::Values(HarmonicRefusal{"infinity", kInf},
                                           HarmonicRefusal{"nan", std::numeric_limits<double>::quiet_NaN()},
                                           HarmonicRefusal{"overflowing", 1e308}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CsrCase {
  const char* name;
  unsigned bits;
};

class MixtureArithmetic : public ::testing::TestWithParam<CsrCase> {};

TEST_P(MixtureArithmetic, OnlyTheDefaultEnvironmentPrepares) {
  // Built outside the scope, so only the preparation runs under the changed control word. The same
  // storage must work again once the word is restored.
  const auto storage = storage_of({1}, sine);
  {
    const ScopedCsr scope(GetParam().bits);
    auto mixture = prepare_wavetable_mixture(storage);
    ASSERT_FALSE(mixture.has_value());
    EXPECT_EQ(mixture.error(), F::UnsupportedArithmetic);
  }
  EXPECT_TRUE(prepare_wavetable_mixture(storage).has_value());
}

INSTANTIATE_TEST_SUITE_P(Words, MixtureArithmetic,
                         ::testing::Values(CsrCase{"flush_to_zero", 0x8000u}, CsrCase{"denormals_are_zero", 0x0040u},
                                           CsrCase{"round_down", 0x2000u}),
                         [](const auto& info) { return std::string(info.param.name); });

// The budgeted stages, each handed its exact lease.
class BudgetedMixture : public ::testing::Test {
 protected:
  void SetUp() override {
    spec_ = bank(2, 256);
    auto plan = plan_mixture_preparation(spec_);
    ASSERT_TRUE(plan.has_value()) << plan.error().display();
    plan_ = std::move(*plan);
    // Far larger than any plan here needs, so a refusal in these tests comes from the size of a
    // lease and not from a full budget.
    budget_ = dsp::create_synthesis_budget({std::uint64_t{1} << 32, 100000});
  }

  // Takes the given size out of the budget. The reservation returns it when it is destroyed, which
  // the tests watch through used().
  dsp::Reservation reserve(dsp::StorageSize size) {
    auto lease = dsp::try_reserve_synthesis_memory(budget_, size.bytes, size.allocations);
    EXPECT_TRUE(lease.has_value());
    return std::move(*lease);
  }

  WavetableSpec spec_;
  MixturePreparationPlan plan_;
  dsp::SynthesisBudgetHandle budget_;
};

TEST_F(BudgetedMixture, PlanSumsStorageDerivativeTableAndWork) {
  EXPECT_EQ(plan_.storage.level_count, 7u);
  // 384 bytes for each of the 127 harmonics, in one block, as its own item next to the work total.
  EXPECT_EQ(derivative_table_size(plan_.work), (dsp::StorageSize{384 * 127, 1}));
  EXPECT_EQ(plan_.records, mixture_record_size());
  EXPECT_EQ(plan_.records.allocations, 4u);
  EXPECT_EQ(plan_.total.bytes,
            plan_.storage.total.bytes + 384 * 127 + plan_.work.total.bytes + plan_.records.bytes);
  EXPECT_EQ(plan_.total.allocations, plan_.storage.total.allocations + 1 + plan_.work.total.allocations + 4);
}

// Gives each stage the planned size and then checks that the budget's use equals the plan's total,
// so nothing is charged twice or released early.
TEST_F(BudgetedMixture, ExactLeasesStayWithTheMixtureUntilItsLastReference) {
  auto storage = build_reconstruction_storage(plan_.storage, reserve(plan_.storage.total));
  auto bound = bound_reconstruction_harmonics(storage);
  ASSERT_TRUE(bound.has_value());
  // The bound keeps the storage alive from here on. Were the storage freed, its share would be
  // missing from the total checked below.
  storage.reset();
  auto mixture = assemble_wavetable_mixture(std::move(*bound), plan_.work, reserve(derivative_table_size(plan_.work)),
                                            reserve(plan_.work.total), reserve(plan_.records));
  ASSERT_TRUE(mixture.has_value()) << display(mixture.error());
  EXPECT_EQ(budget_->used(), plan_.total);
  // Drops the last reference; storage, tables and records return their leases together.
  mixture->reset();
  EXPECT_EQ(budget_->used(), (dsp::StorageSize{0, 0}));
}

// Differences from the exact sizes. They are signed, and adding -1 to an unsigned total wraps
// round to the total minus one.
struct LeaseCase {
  const char* name;
  std::int64_t work_bytes;
  std::int64_t derivative_bytes;
  std::int64_t work_allocations;
};

class MixtureLeaseMismatch : public BudgetedMixture, public ::testing::WithParamInterface<LeaseCase> {};

// One byte or one block off in either direction is refused, so a lease that is too large fails
// just like one that is too small.
TEST_P(MixtureLeaseMismatch, GivesTaylorPreparationAndReturnsBothLeases) {
  const LeaseCase& c = GetParam();
  auto storage = build_reconstruction_storage(plan_.storage, reserve(plan_.storage.total));
  auto bound = bound_reconstruction_harmonics(storage);
  ASSERT_TRUE(bound.has_value());
  const dsp::StorageSize work{plan_.work.total.bytes + c.work_bytes, plan_.work.total.allocations + c.work_allocations};
  const dsp::StorageSize table{derivative_table_size(plan_.work).bytes + c.derivative_bytes, 1};
  auto mixture = assemble_wavetable_mixture(std::move(*bound), plan_.work, reserve(table), reserve(work));
  ASSERT_FALSE(mixture.has_value());
  EXPECT_EQ(mixture.error(), F::TaylorPreparation);
  // Only the storage's own lease is still out.
  EXPECT_EQ(budget_->used(), plan_.storage.total);
  storage.reset();
  EXPECT_EQ(budget_->used(), (dsp::StorageSize{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Leases, MixtureLeaseMismatch,
                         ::testing::Values(LeaseCase{"work_one_byte_short", -1, 0, 0},
                                           LeaseCase{"work_one_allocation_more", 0, 0, 1},
                                           LeaseCase{"derivative_table_one_byte_more", 0, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MixturePreparationPlan, FramesOf4096GiveTheLargestHarmonicCount) {
  auto plan = plan_mixture_preparation(bank(1, 4096));
  ASSERT_TRUE(plan.has_value()) << plan.error().display();
  // 4096 / 2 - 1 = 2047 harmonics, the largest count the Taylor geometry takes. Halving down to 1
  // gives 11 levels.
  EXPECT_EQ(plan->work.taylor.largest_harmonic_count, 2047u);
  EXPECT_EQ(plan->storage.level_count, 11u);
}

TEST(MixturePreparationPlan, RefusedBankIsTheShapeError) {
  // 300 is not a power of two, unlike the lengths 256 and 4096 used by the banks that are
  // accepted.
  auto plan = plan_mixture_preparation(bank(1, 300));
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().display(), "synthesis storage does not match a valid construction shape");
}

// What a shared record of T occupies besides T's own arrays.
template <class T>
test::LiveAllocations record_size() {
  const test::LiveAllocationScope scope;
  auto record = std::make_shared<T>();
  // The counts are read before the locals are destroyed, so the record is still alive and its
  // shared control block is included.
  return {scope.allocations(), scope.bytes()};
}

// Everything the plan counts is what stays allocated, apart from the four
// shared records (storage, derivative table, mixture, components) that hold it.
TEST(MixturePreparationPlan, PlannedSizesAreWhatStaysAllocated) {
  const WavetableSpec spec = bank(3, 256);
  auto plan = plan_mixture_preparation(spec);
  ASSERT_TRUE(plan.has_value());
  const auto storage_record = record_size<ReconstructionStorage>();
  const auto table_record = record_size<dsp::TaylorDerivativeTable>();
  const auto mixture_record = record_size<PreparedWavetableMixture>();
  const auto components_record = record_size<MixtureComponentTable>();
  // The plan charges exactly these four records.
  EXPECT_EQ(plan->records, (dsp::StorageSize{static_cast<std::uint64_t>(storage_record.bytes + table_record.bytes +
                                                                         mixture_record.bytes + components_record.bytes),
                                             4}));

  // Declared outside the measuring scope so that it is still alive in the next block, which
  // measures only what the mixture adds.
  std::shared_ptr<const ReconstructionStorage> storage;
  {
    // Counts what is still allocated at the time of reading, so temporary buffers freed during the
    // build do not enter.
    const test::LiveAllocationScope scope;
    storage = build_reconstruction_storage(plan->storage);
    EXPECT_EQ(scope.allocations(), static_cast<std::int64_t>(plan->storage.total.allocations) +
                                       storage_record.allocations);
    EXPECT_EQ(scope.bytes(), static_cast<std::int64_t>(plan->storage.total.bytes) + storage_record.bytes);
  }
  SharedMixture mixture;
  {
    const test::LiveAllocationScope scope;
    auto bound = bound_reconstruction_harmonics(storage);
    ASSERT_TRUE(bound.has_value());
    // Empty leases: the stages also run without a budget, and the memory they keep must still
    // match the plan.
    auto assembled = assemble_wavetable_mixture(std::move(*bound), plan->work, {}, {});
    ASSERT_TRUE(assembled.has_value());
    // Keeps the mixture alive beyond the block. The storage it refers to was allocated before this
    // scope and is not counted again.
    mixture = std::move(*assembled);
    const dsp::StorageSize table = derivative_table_size(plan->work);
    EXPECT_EQ(scope.allocations(), static_cast<std::int64_t>(plan->work.total.allocations + table.allocations) +
                                       table_record.allocations + mixture_record.allocations +
                                       components_record.allocations);
    EXPECT_EQ(scope.bytes(), static_cast<std::int64_t>(plan->work.total.bytes + table.bytes) + table_record.bytes +
                                 mixture_record.bytes + components_record.bytes);
  }
}

}  // namespace
}  // namespace velloran::synth

namespace velloran::synth {
namespace {

TEST(MixtureFrameTable, ViewsTheStoragesTablesOfAPlanWithAUsableRate) {
  const WavetableSpec spec = bank(2, 256);
  const auto storage = build_reconstruction_storage(*plan_reconstruction_storage(spec));
  auto mixture = prepare_wavetable_mixture(storage);
  ASSERT_TRUE(mixture.has_value());
  auto geometry = bind_mixture_rate(*mixture, 48000.0 * 32);
  ASSERT_TRUE(geometry.has_value());
  auto plan = plan_wavetable_mixture(*geometry, std::nullopt);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->bands[0].harmonic_count, 127u);
  EXPECT_EQ(plan->bands[6].cross_level_bound, 0.0);
  const auto view = view_mixture_frame_table(*plan, 3, 1);
  ASSERT_TRUE(view.has_value());
  // The same address shows that the view refers to the storage's cells and copies nothing.
  EXPECT_EQ(view->data(), storage->levels()[3].frame_tables()[1].spans().data());
  // Level 3 has 15 harmonics, so 32 * 16 = 512 spans.
  EXPECT_EQ(view->size(), 512u);
  // Seven levels and two frames, so level 7 and frame 2 are each one past the end and give an
  // empty result.
  EXPECT_FALSE(view_mixture_frame_table(*plan, 7, 0).has_value());
  EXPECT_FALSE(view_mixture_frame_table(*plan, 0, 2).has_value());
  // The indices 0, 0 are valid, so the refusal below rests on the rate alone.
  plan->rate = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(view_mixture_frame_table(*plan, 0, 0).has_value());
}

}  // namespace
}  // namespace velloran::synth
