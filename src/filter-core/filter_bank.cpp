#include "filter-core/filter_bank.hpp"

#include <algorithm>
#include <cmath>

#include "filter-core/sanitize.hpp"

namespace velloran::filter {
namespace {

// The two section Qs of a fourth-order Butterworth response, 1/(2 cos(pi/8))
// and 1/(2 cos(3 pi/8)), and the width factor that keeps a cascade of two
// equal sections at the bandwidth of one.
constexpr float kButterworthQ1 = 0.5411961f;
constexpr float kButterworthQ2 = 1.306563f;
constexpr float kCascadeWidth = 0.64359426f;

constexpr FilterBankRawControls kDefaults = {
    125, 175, 250, 350, 500, 700, 1000, 1400, 2000, 2800, 4000, 5600,  // centres
    0,     // tuning
    7,     // bandpass_q
    1,     // spacing
    100,   // lowpass_cutoff
    7500,  // highpass_cutoff
};

float sanitize_bank_rate(float sample_rate) {
  return sanitize_control(sample_rate, 48000.0f, 8000.0f, 1536000.0f);
}

// Band order: lowpass cutoff, the twelve centres, highpass cutoff.
float control_frequency(const FilterBankControls& controls, std::size_t band) {
  if (band == 0) return controls.lowpass_cutoff;
  if (band == kFilterBankBands - 1) return controls.highpass_cutoff;
  return controls.centers[band - 1];
}

// Values 12..16 first, then the centres, as the update compares them.
bool same_controls(const FilterBankControls& a, const FilterBankRawControls& b) {
  return a.tuning == b[12] && a.bandpass_q == b[13] && a.spacing == b[14] &&
         a.lowpass_cutoff == b[15] && a.highpass_cutoff == b[16] &&
         std::equal(a.centers.begin(), a.centers.end(), b.begin());
}

bool same_controls(const FilterBankControls& a, const FilterBankControls& b) {
  return a.tuning == b.tuning && a.bandpass_q == b.bandpass_q && a.spacing == b.spacing &&
         a.lowpass_cutoff == b.lowpass_cutoff && a.highpass_cutoff == b.highpass_cutoff &&
         a.centers == b.centers;
}

void design_band(FilterBankBand& band, float frequency, float width) {
  if (band.kind == kBankBandpass) {
    band.gain = 1.0f / width;
    update_svf_f32_coefficients(band.first, frequency, width);
    update_svf_f32_coefficients(band.second, frequency, width);
  } else {
    update_svf_f32_coefficients(band.first, frequency, kButterworthQ1);
    update_svf_f32_coefficients(band.second, frequency, kButterworthQ2);
  }
}

float flush_tiny(float value) { return std::fabs(value) < 1e-30f ? 0.0f : value; }

float run_section(SvfFilterF32& section, std::uint8_t kind, float gain, float x) {
  const float d = x - section.ic2eq;
  const float band = d * section.a2 + section.a1 * section.ic1eq;
  const float low = d * section.a3 + (section.a2 * section.ic1eq + section.ic2eq);
  section.ic1eq = flush_tiny(2.0f * band - section.ic1eq);
  section.ic2eq = flush_tiny(2.0f * low - section.ic2eq);
  switch (kind) {
    case kBankLowpass:
      return low;
    case kBankBandpass:
      return gain * band;
    default:
      return x - band * section.k - low;
  }
}

}  // namespace

const FilterBankRawControls& filter_bank_default_controls() { return kDefaults; }

FilterBankControls sanitize_filter_bank_controls(const FilterBankRawControls& raw,
                                                 float sample_rate) {
  const float limit = 0.45f * sample_rate;
  FilterBankControls c;
  for (std::size_t i = 0; i < kFilterBankCenters; ++i) {
    c.centers[i] = sanitize_control(raw[i], kDefaults[i], 20.0f, limit);
  }
  c.tuning = sanitize_control(raw[12], kDefaults[12], -192.0f, 192.0f);
  c.bandpass_q = sanitize_control(raw[13], kDefaults[13], 0.5f, 32.0f);
  c.spacing = sanitize_control(raw[14], kDefaults[14], 0.25f, 4.0f);
  c.lowpass_cutoff = sanitize_control(raw[15], kDefaults[15], 20.0f, limit);
  c.highpass_cutoff = sanitize_control(raw[16], kDefaults[16], 20.0f, limit);
  return c;
}

FilterBankBand new_filter_bank_band(std::uint8_t kind, float sample_rate) {
  FilterBankBand band;
  band.gain = 1.0f;
  band.first = new_svf_filter_f32(sample_rate);
  band.second = new_svf_filter_f32(sample_rate);
  band.kind = kind;
  return band;
}

FilterBankState new_filter_bank(float sample_rate) {
  FilterBankState bank;
  bank.sample_rate = sanitize_bank_rate(sample_rate);
  const FilterBankControls controls = sanitize_filter_bank_controls(kDefaults, bank.sample_rate);
  for (std::size_t i = 0; i < kFilterBankBands; ++i) {
    const std::uint8_t kind =
        i == 0 ? kBankLowpass : (i == kFilterBankBands - 1 ? kBankHighpass : kBankBandpass);
    bank.bands[i] = new_filter_bank_band(kind, bank.sample_rate);
  }
  bank.controls = controls;
  design_filter_bank_bands(bank, controls, true);
  return bank;
}

void design_filter_bank_bands(FilterBankState& bank, const FilterBankControls& controls,
                              bool force) {
  force = force || controls.tuning != bank.controls.tuning ||
          controls.spacing != bank.controls.spacing;
  const double transpose = std::exp2(static_cast<double>(controls.tuning) / 12.0);
  const float width = kCascadeWidth * controls.bandpass_q;
  const float limit = 0.45f * bank.sample_rate;
  const bool new_q = controls.bandpass_q != bank.controls.bandpass_q;
  for (std::size_t i = 0; i < kFilterBankBands; ++i) {
    FilterBankBand& band = bank.bands[i];
    const float f = control_frequency(controls, i);
    if (force || f != control_frequency(bank.controls, i)) {
      double spread = static_cast<double>(f);
      if (controls.spacing != 1.0f) {
        spread = 1000.0 * std::pow(spread / 1000.0, static_cast<double>(controls.spacing));
      }
      const float effective =
          clamp_checked(static_cast<float>(spread * transpose), 20.0f, limit);
      bank.band_frequencies[i] = effective;
      design_band(band, effective, width);
    } else if (band.kind == kBankBandpass && new_q) {
      design_band(band, bank.band_frequencies[i], width);
    }
  }
  bank.controls = controls;
}

void update_filter_bank(FilterBankState& bank, const FilterBankRawControls& raw) {
  if (same_controls(bank.controls, raw)) return;
  const FilterBankControls clean = sanitize_filter_bank_controls(raw, bank.sample_rate);
  if (same_controls(bank.controls, clean)) return;
  design_filter_bank_bands(bank, clean, false);
}

float process_filter_bank_band(FilterBankBand& band, float x) {
  const float mid = run_section(band.first, band.kind, band.gain, x);
  return run_section(band.second, band.kind, band.gain, mid);
}

std::array<float, kFilterBankBands> process_filter_bank_sample(FilterBankState& bank,
                                                               float input) {
  const float x = sanitize_signal(input);
  std::array<float, kFilterBankBands> out;
  for (std::size_t i = 0; i < kFilterBankBands; ++i) {
    out[i] = sanitize_signal(process_filter_bank_band(bank.bands[i], x));
  }
  return out;
}

void reset_filter_bank(FilterBankState& bank) {
  for (FilterBankBand& band : bank.bands) {
    band.first.ic1eq = band.first.ic2eq = 0.0f;
    band.second.ic1eq = band.second.ic2eq = 0.0f;
  }
}

void copy_filter_bank_state(FilterBankState& destination, const FilterBankState& source) {
  if (destination.sample_rate != source.sample_rate) {
    base::panic("filter bank checkpoint twin built for another sample rate");
  }
  destination = source;
}

}  // namespace velloran::filter
