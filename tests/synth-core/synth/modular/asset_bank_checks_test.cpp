/*
 * Pins which banks of samples, spectra and wavetables are accepted, which error wins when several
 * apply, and how much storage a bank is planned to take. Small builders make specs that are valid
 * for ordinary sizes, and each table case then breaks what it wants to see reported. The
 * validators work in order of identity, the claims run the wavetable, spectrum and sample checks
 * in that sequence, and the storage tests compare a plan with hand-worked sums and with what a
 * budget really shows as used.
 */
#include "synth-core/synth/modular/patch/asset_bank_checks.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "dsp-core/memory/shared_record.hpp"
#include "synth-core/synth/modular/compile/asset_claims.hpp"

namespace velloran::synth {
namespace {

// The points are single PCM values, not frames: 2000 points with 2 channels make 1000 stereo
// frames. The other fields lie within the accepted ranges, so a case fails just for what it
// alters.
SampleSpec sample(SampleId id, std::size_t points, std::uint8_t channels = 1) {
  SampleSpec spec;
  spec.id = id;
  spec.sample_rate = 48000;
  spec.root_frequency = 440.0f;
  spec.channels = channels;
  spec.pcm.assign(points, 0.25f);
  return spec;
}

// Takes the spec by value and returns the altered copy, which lets a case break one field in the
// middle of an initializer list.
template <class F>
SampleSpec changed(SampleSpec spec, F change) {
  change(spec);
  return spec;
}

// Gives each frame the same number of equal partials, so the source points of a bank are frames
// times partials.
SpectrumSpec spectrum(SpectrumId id, std::size_t frames, std::size_t partials) {
  return {id, std::vector<std::vector<SpectralPartial>>(
                  frames, std::vector<SpectralPartial>(partials, SpectralPartial{1.0f, 0.5f, 0.0f}))};
}

// The name becomes part of the gtest name, so it must be unique within the table and made of
// letters, digits and underscores.
struct SampleCase {
  const char* name;
  std::vector<SampleSpec> samples;
  const char* error;  // display text; null when the banks pass
};

class SampleBankCheck : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleBankCheck, FirstFailureInIdentityOrder) {
  const SampleCase& c = GetParam();
  const auto checked = validate_sample_banks(c.samples);
  if (c.error == nullptr) {
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a result that holds a value.
    EXPECT_TRUE(checked.has_value()) << checked.error().display();
  } else {
    // Must be an ASSERT, because the next line reads the error and there is none if the check
    // passed.
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().display(), c.error);
  }
}

// Breaks three rules at once: too many banks, repeated identities and empty PCM. The expected
// message shows that the number of banks is tested first.
std::vector<SampleSpec> seventeen_duplicates() {
  return std::vector<SampleSpec>(17, sample(3, 0));
}

// NaN compares false with every number, so a range test written as "below the minimum or above the
// maximum" would let it through. The root and PCM cases with this value guard against that.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Error texts are compared whole, so rewording a message means changing it here. In the point
// budget case sample 2 brings 1,500,000 points and sample 5 raises the total to 3,000,000, above
// 2,097,152; that is reported, and not the bad rate of sample 5. In the case after it the total is
// 1,501,000, which fits, so the rate of sample 2 comes out. Five values cannot be split into
// stereo frames, hence the shape error.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleBankCheck,
    ::testing::Values(
        SampleCase{"none", {}, nullptr},
        SampleCase{"seventeen_before_identities", seventeen_duplicates(),
                   "invalid modular patch: at most 16 sample banks"},
        SampleCase{"duplicate_identity", {sample(3, 4), sample(1, 4), sample(3, 4)},
                   "invalid modular patch: duplicate sample identity"},
        SampleCase{"point_budget_at_the_second",
                   {changed(sample(5, 1500000), [](SampleSpec& s) { s.sample_rate = 7999; }), sample(2, 1500000)},
                   "invalid modular patch: at most 2097152 sample PCM points"},
        SampleCase{"first_in_identity_order_decides",
                   {sample(5, 1500000), changed(sample(2, 1000), [](SampleSpec& s) { s.sample_rate = 7999; })},
                   "invalid modular patch: invalid sample 2 source rate/root frequency"},
        SampleCase{"rate_7999", {changed(sample(1, 4), [](SampleSpec& s) { s.sample_rate = 7999; })},
                   "invalid modular patch: invalid sample 1 source rate/root frequency"},
        SampleCase{"rate_384001", {changed(sample(1, 4), [](SampleSpec& s) { s.sample_rate = 384001; })},
                   "invalid modular patch: invalid sample 1 source rate/root frequency"},
        SampleCase{"root_half", {changed(sample(4, 4), [](SampleSpec& s) { s.root_frequency = 0.5f; })},
                   "invalid modular patch: invalid sample 4 source rate/root frequency"},
        SampleCase{"root_nan", {changed(sample(4, 4), [](SampleSpec& s) { s.root_frequency = kNaN; })},
                   "invalid modular patch: invalid sample 4 source rate/root frequency"},
        SampleCase{"rate_and_root_at_their_ends",
                   {changed(sample(4, 4), [](SampleSpec& s) {
                     // Both values sit exactly on their limits and must pass; the cases with
                     // 384001 and 0.5 show the other side.
                     s.sample_rate = 384000;
                     s.root_frequency = 1.0f;
                   })},
                   nullptr},
        SampleCase{"stereo_of_five", {sample(6, 5, 2)},
                   "invalid modular patch: invalid sample 6 mono/stereo frame shape or point budget"},
        SampleCase{"three_channels", {sample(6, 6, 3)},
                   "invalid modular patch: invalid sample 6 mono/stereo frame shape or point budget"},
        SampleCase{"empty_pcm", {sample(6, 0)},
                   "invalid modular patch: invalid sample 6 mono/stereo frame shape or point budget"},
        SampleCase{"value_at_index_seven",
                   {sample(1, 8), changed(sample(2, 10), [](SampleSpec& s) { s.pcm[7] = 4.5f; })},
                   "invalid modular patch: invalid sample 2 PCM value 7; expected finite +/-4"},
        SampleCase{"value_of_four_passes", {changed(sample(2, 10), [](SampleSpec& s) { s.pcm[9] = -4.0f; })},
                   nullptr},
        SampleCase{"nan_value", {changed(sample(2, 10), [](SampleSpec& s) { s.pcm[0] = kNaN; })},
                   "invalid modular patch: invalid sample 2 PCM value 0; expected finite +/-4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SampleBankCheck, ReturnsTheSpecsInIdentityOrder) {
  const std::vector<SampleSpec> samples = {sample(9, 2), sample(4, 2), sample(6, 2)};
  const auto ordered = validate_sample_banks(samples);
  ASSERT_TRUE(ordered.has_value());
  // The result holds pointers into the caller's vector, so that vector must outlive it and must
  // not be resized meanwhile. Identities 9, 4, 6 come back as 4, 6, 9, which are the indices 1, 2,
  // 0.
  EXPECT_EQ((*ordered)[0], &samples[1]);
  EXPECT_EQ((*ordered)[1], &samples[2]);
  EXPECT_EQ((*ordered)[2], &samples[0]);
}

struct SpectralCase {
  const char* name;
  std::vector<SpectrumSpec> spectra;
  const char* error;
};

class SpectralBankCheck : public ::testing::TestWithParam<SpectralCase> {};

TEST_P(SpectralBankCheck, FirstFailure) {
  const SpectralCase& c = GetParam();
  const auto checked = validate_spectral_banks(c.spectra);
  if (c.error == nullptr) {
    EXPECT_TRUE(checked.has_value()) << checked.error().display();
  } else {
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().display(), c.error);
  }
}

// Alters one partial of a copy; frame and partial must exist in the spec, as the indexing is
// unchecked.
SpectrumSpec with_phase(SpectrumSpec spec, std::size_t frame, std::size_t partial, float phase) {
  spec.frames[frame][partial].phase = phase;
  return spec;
}

// In the case that puts the budget before the values, the banks have 3 and 64 * 64 = 4096 points,
// 4099 in all. The budget error wins although the first bank has a phase out of range, so the
// total is settled before phases are looked at. Two banks of 32 * 64 = 2048 points reach the limit
// of 4096 exactly and pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpectralBankCheck,
    ::testing::Values(
        SpectralCase{"seventeen", std::vector<SpectrumSpec>(17, spectrum(1, 0, 0)),
                     "invalid modular patch: at most 16 spectral banks"},
        SpectralCase{"duplicate", {spectrum(2, 1, 1), spectrum(2, 1, 1)},
                     "invalid modular patch: duplicate spectrum identity"},
        SpectralCase{"sixty_five_frames", {spectrum(1, 65, 1)},
                     "invalid spectral frame shape: expected 1..=64 frames"},
        SpectralCase{"phase_at_frame_0_partial_2", {with_phase(spectrum(1, 2, 3), 0, 2, 1.5f)},
                     "invalid spectral phase at frame 0, partial 2"},
        SpectralCase{"budget_before_values",
                     {with_phase(spectrum(1, 1, 3), 0, 0, 9.0f), spectrum(2, 64, 64)},
                     "invalid modular patch: at most 4096 spectral source points"},
        SpectralCase{"budget_of_4096_passes", {spectrum(1, 32, 64), spectrum(2, 32, 64)}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpectralBankCheck, PreparedBanksAreCopiesInIdentityOrder) {
  const std::vector<SpectrumSpec> spectra = {spectrum(8, 1, 2), spectrum(3, 2, 1)};
  const auto prepared = prepare_spectral_banks(spectra);
  ASSERT_TRUE(prepared.has_value());
  ASSERT_EQ(prepared->size(), 2u);
  // Compares values, not addresses as in the sample test: the prepared list has specs of its own.
  EXPECT_EQ((*prepared)[0], spectra[1]);
  EXPECT_EQ((*prepared)[1], spectra[0]);
}

WavetableSpec wavetable(WavetableId id, std::size_t length) {
  return {id, {std::vector<float>(length, 0.0f)}};
}

// All three banks are bad at the start, and each later call empties the bank that failed before,
// so the next check in line shows its error. The length of 300 lies inside the allowed range but
// is no power of two.
TEST(AssetClaims, BanksAreCheckedWavetablesFirst) {
  const std::vector<WavetableSpec> bad_tables = {wavetable(1, 300)};
  const std::vector<SpectrumSpec> bad_spectra = {spectrum(1, 65, 1)};
  const std::vector<SampleSpec> bad_samples = {sample(1, 0)};
  const auto tables = plan_asset_claims(bad_tables, bad_spectra, bad_samples);
  ASSERT_FALSE(tables.has_value());
  EXPECT_EQ(tables.error().display(),
            "invalid modular patch: wavetable frame size must be a power of two in 256..=4096");
  const auto spectra = plan_asset_claims({}, bad_spectra, bad_samples);
  ASSERT_FALSE(spectra.has_value());
  EXPECT_EQ(spectra.error().display(), "invalid spectral frame shape: expected 1..=64 frames");
  const auto samples = plan_asset_claims({}, {}, bad_samples);
  ASSERT_FALSE(samples.has_value());
  EXPECT_EQ(samples.error().display(),
            "invalid modular patch: invalid sample 1 mono/stereo frame shape or point budget");
}

TEST(AssetClaims, ClaimsHoldTheBanksInIdentityOrder) {
  const std::vector<WavetableSpec> tables = {wavetable(5, 256), wavetable(2, 512)};
  const std::vector<SpectrumSpec> spectra = {spectrum(7, 1, 1)};
  const std::vector<SampleSpec> samples = {sample(3, 4), sample(1, 2, 2)};
  const auto claims = plan_asset_claims(tables, spectra, samples);
  ASSERT_TRUE(claims.has_value()) << claims.error().display();
  ASSERT_EQ(claims->wavetables.size(), 2u);
  // Identities 5 and 2 were passed in that order, so the claims hold them swapped.
  EXPECT_EQ(claims->wavetables[0]->id, 2u);
  EXPECT_EQ(*claims->wavetables[1], tables[0]);
  // The claims hold the sole reference to the record; a count of 2 would mean that something else
  // keeps it alive.
  EXPECT_EQ(claims->wavetables[0].use_count(), 1);
  ASSERT_EQ(claims->spectra.size(), 1u);
  ASSERT_EQ(claims->samples.size(), 2u);
  EXPECT_EQ(claims->samples[0]->id, 1u);
  EXPECT_EQ(*claims->samples[1], samples[0]);
}

TEST(AssetStorage, SamplePlanAddsTheSourceToItsLevels) {
  // 1000 frames of stereo: the source is 8000 bytes in 2 allocations; the
  // levels hold 500 + 250 + ... + 1 = 1001 frames at 8 bytes plus a level
  // record each; the channels' and the prepared sample's records come with it.
  const dsp::StorageSize records{
      dsp::shared_record_size<StereoSample>().bytes + dsp::shared_record_size<PreparedSample>().bytes, 2};
  const auto plan = plan_sample_storage(sample(1, 2000, 2));
  ASSERT_TRUE(plan.has_value());
  // Each level has half the frames of the one before, rounded up: 500, 250, 125, 63, 32, 16, 8, 4,
  // 2, 1. That makes ten levels and 1001 frames.
  EXPECT_EQ(plan->bytes, 8000u + 8 * 1001 + 10 * sizeof(PreparedLevel) + records.bytes);
  // Two allocations for the source, twice the ten levels plus one, and the two records.
  EXPECT_EQ(plan->allocations, 2u + 21 + 2);
  const auto one = plan_sample_storage(sample(1, 1));
  ASSERT_TRUE(one.has_value());
  // A single mono frame has no levels under it. It still costs 8 bytes, as much as a stereo frame,
  // and two source allocations with the two records make 4.
  EXPECT_EQ(*one, (dsp::StorageSize{8 + records.bytes, 4}));
  // The plan refuses the shapes that the bank check refuses: a stereo sample with an odd number of
  // values, and one without any.
  EXPECT_FALSE(plan_sample_storage(sample(1, 5, 2)).has_value());
  EXPECT_FALSE(plan_sample_storage(sample(1, 0)).has_value());
}

// Three frames of five partials take 3 * 5 * 48 = 720 bytes before the list and the record are
// added. The five allocations are one for each frame, one for the list and one for the record.
TEST(AssetStorage, SpectralPlanAndReservedPreparation) {
  const SpectrumSpec spec = spectrum(4, 3, 5);
  const auto plan = plan_spectral_bank_storage(spec);
  ASSERT_TRUE(plan.has_value());
  // The frames, their list and the prepared spectrum's record.
  EXPECT_EQ(*plan, (dsp::StorageSize{3 * 5 * 48 + 3 * sizeof(std::vector<PreparedPartial>) +
                                         dsp::shared_record_size<PreparedSpectrum>().bytes,
                                     5}));
  EXPECT_FALSE(plan_spectral_bank_storage(spectrum(4, 65, 1)).has_value());

  const auto budget = dsp::create_synthesis_budget({1 << 20, 100});
  auto reservation = dsp::try_reserve_synthesis_memory(budget, plan->bytes, plan->allocations);
  ASSERT_TRUE(reservation.has_value());
  // The reservation is moved into the prepared spectrum, which from then on carries the charge.
  auto prepared = prepare_spectrum_reserved(spec, std::move(reservation).value());
  EXPECT_EQ(prepared->id, 4u);
  EXPECT_EQ(prepared->frames.size(), 3u);
  // The use must equal the plan to the byte; it drops to zero only when the spectrum is released
  // below.
  EXPECT_EQ(budget->used(), *plan);
  prepared.reset();
  EXPECT_EQ(budget->used(), (dsp::StorageSize{0, 0}));
}

TEST(AssetStorageDeathTest, SpectralReservationMustMatchItsPlan) {
  const SpectrumSpec spec = spectrum(4, 3, 5);
  // A default reservation does not cover the plan of this spec, so the call has to end the process
  // and not prepare an uncharged spectrum.
  EXPECT_DEATH(prepare_spectrum_reserved(spec, dsp::Reservation()), "complete spectral payload reservation");
}

}  // namespace
}  // namespace velloran::synth
