/*
 * Computes stereo compressor gains from a pair of key samples. The key is narrowed by the width
 * setting, measured by the sidechain detector, and fed to a linked law driven by the louder
 * channel, plus one law per channel while the link is below 1. The link, width and listen amounts
 * are smoothed per call. The started flag divides setup from running: before the first gain is
 * computed, settings take effect at once, and afterwards they glide until a reset clears the flag.
 */
#include "fx-core/dynamics/stereo_compressor.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace velloran::fx {
namespace {

// Below this the link counts as having left 1 (the float just under 1).
constexpr double kLinkedEdge = 0.9999999701976776;

// A smoother at its target stays there; only a moving one takes the step.
double step(ParameterSmoother& s) {
  if (s.current == s.target) return s.current;
  return step_smoother(std::span<ParameterSmoother>(&s, 1), 0);
}

float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

float decibels_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }

// Copies only the moving state, so the target law keeps its own settings, coefficients and limits.
void copy_run(const CompressorLaw& from, CompressorLaw& to) {
  to.reduction = from.reduction;
  to.run.program_state = from.run.program_state;
  to.run.hold_counter = from.run.hold_counter;
}

// Range, hold length and program amount also live in run and are left alone, so a reset does not
// need them set again.
void clear_run(CompressorLaw& law) {
  law.reduction = 0.0f;
  law.run.program_state = 0.0f;
  law.run.hold_counter = 0;
}

}  // namespace

// Uses the law's rate, so the law must have been created first.
void set_gain_computer_limits(CompressorLaw& law, float range_db, float hold_ms, float program_release) {
  law.run.range_db = std::clamp(finite_or_zero(range_db), 0.0f, 72.0f);
  const double hold = static_cast<double>(std::clamp(finite_or_zero(hold_ms), 0.0f, 500.0f));
  // Hold is counted in samples: 10 ms at 48000 Hz is 480.
  law.run.hold_samples = static_cast<std::uint32_t>(std::lround(static_cast<double>(law.rate) * hold / 1000.0));
  // A shorter hold also cuts a count already running.
  law.run.hold_counter = std::min(law.run.hold_counter, law.run.hold_samples);
  law.run.program_amount = std::clamp(finite_or_zero(program_release), 0.0f, 1.0f);
}

// The settings are taken by value, so the cleaning done by the law does not reach the caller. The
// three laws start as copies of one another, with full key width, full link and listen off.
StereoCompressor new_stereo_compressor(CompressorSettings settings, float sample_rate) {
  StereoCompressor core;
  core.rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0f, 384000.0f) : 48000.0f;
  const double rate = static_cast<double>(core.rate);
  core.linked = new_compressor_law(settings, core.rate);
  core.left = core.linked;
  core.right = core.linked;
  core.detector = new_sidechain_detector(rate);
  core.key_width = new_one_pole_smoother(1.0, 12.0, rate);
  core.link = new_one_pole_smoother(1.0, 16.0, rate);
  core.listen = new_one_pole_smoother(0.0, 8.0, rate);
  return core;
}

void update_band_computers(StereoCompressor& core, CompressorSettings settings) {
  for (CompressorLaw* law : {&core.linked, &core.left, &core.right}) update_compressor_law(*law, settings);
}

void update_stereo_compressor(StereoCompressor& core, const StereoCompressorSidechain& sidechain) {
  // Unchanged settings skip the detector setup; the applied flag forces it the first time.
  if (!core.applied || !(sidechain == core.sidechain)) {
    core.applied = true;
    core.sidechain = sidechain;
    configure_sidechain_detector(core.detector, core.started, sidechain.low_cut_hz, sidechain.high_cut_hz,
                                 sidechain.detector_ms, sidechain.rms_blend);
    // A NaN link fails both comparisons and falls to the linked end.
    const float link = sidechain.stereo_link >= 0.0f ? std::min(sidechain.stereo_link, 1.0f) : 0.0f;
    core.link.target = std::isnan(sidechain.stereo_link) ? 1.0 : static_cast<double>(link);
    core.listen.target = sidechain.listen ? 1.0 : 0.0;
    if (!core.started) {
      core.link.current = core.link.target;
      core.listen.current = core.listen.target;
    }
  }
  // Outside the check above, so the limits are set again on every call.
  for (CompressorLaw* law : {&core.linked, &core.left, &core.right}) {
    set_gain_computer_limits(*law, sidechain.range_db, sidechain.hold_ms, sidechain.program_release);
  }
}

void set_stereo_compressor_key_width(StereoCompressor& core, double width) {
  core.key_width.target = std::isfinite(width) ? std::clamp(width, 0.0, 1.0) : 1.0;
  if (!core.started) core.key_width.current = core.key_width.target;
}

StereoCompressorGain compute_stereo_compressor_gain(StereoCompressor& core, float key_left, float key_right) {
  // From here on, new settings glide instead of jumping.
  core.started = true;
  const double w = step(core.key_width);
  // Scales each side's distance from the middle. Keys of 1.0 and 0.2 at width 0.5 have a middle of
  // 0.6 and become 0.8 and 0.4. Width 0 has its own branch, which makes both sides exactly equal.
  if (w != 1.0) {
    const float m = (key_left + key_right) * 0.5f;
    if (w != 0.0) {
      const float wf = static_cast<float>(w);
      key_left = m + (key_left - m) * wf;
      key_right = m + (key_right - m) * wf;
    } else {
      key_left = m;
      key_right = m;
    }
  }
  const DetectedLevels detected = detect_levels(core.detector, key_left, key_right);
  const float level_left = std::fabs(detected.levels.first);
  const float level_right = std::fabs(detected.levels.second);

  // Must be read before the step below, which moves the current value.
  const bool was_linked = core.link.current == 1.0;
  const double q = step(core.link);
  if (was_linked && q < kLinkedEdge) {
    // Unlinking starts both channels from the linked state: no jump.
    copy_run(core.linked, core.left);
    copy_run(core.linked, core.right);
  }
  // std::max's own choice; the louder channel's level in dB then serves the
  // linked computer and that channel's own, computed once.
  const bool right_louder = level_left < level_right;
  const float louder_db = amplitude_level_db(right_louder ? level_right : level_left);
  const float linked = step_compressor_law(core.linked, louder_db);
  const float makeup = core.linked.makeup_gain;

  StereoCompressorGain out;
  out.key = detected.filtered;
  out.levels = detected.levels;
  // At full link the channel laws are not stepped and their state goes stale, which is why
  // unlinking copies the linked state into them.
  if (q != 1.0) {
    const float qf = static_cast<float>(q);
    const float own_left = step_compressor_law(core.left, right_louder ? amplitude_level_db(level_left) : louder_db);
    const float own_right = step_compressor_law(core.right, right_louder ? louder_db : amplitude_level_db(level_right));
    // Blends in dB: own -2, linked -6 and q = 0.75 give -5.
    const float left = own_left + (linked - own_left) * qf;
    const float right = own_right + (linked - own_right) * qf;
    // Reports the channel that is turned down more, as reductions are negative dB here.
    out.reduction_db = std::min(left, right);
    out.gain = {decibels_to_gain(left) * makeup, decibels_to_gain(right) * makeup};
  } else {
    const float gain = decibels_to_gain(linked) * makeup;
    out.reduction_db = linked;
    out.gain = {gain, gain};
  }

  double a = step(core.listen);
  // The smoother only creeps towards zero, so a tiny remainder is ended here. Once current equals
  // target, later steps return at once.
  if (core.listen.target == 0.0 && a < 1e-8) {
    core.listen.current = 0.0;
    a = 0.0;
  }
  out.listen = static_cast<float>(a);
  return out;
}

// Clearing started lets later setting changes take effect at once again. Each smoother is put on
// its target, while the applied settings stay in force.
void reset_stereo_compressor(StereoCompressor& core) {
  core.started = false;
  for (CompressorLaw* law : {&core.linked, &core.left, &core.right}) clear_run(*law);
  core.link.current = core.link.target;
  core.listen.current = core.listen.target;
  core.key_width.current = core.key_width.target;
  reset_sidechain_detector(core.detector);
}

}  // namespace velloran::fx
