/*
 * Turns one frame of 1, 2 or 4 sub-samples per channel into one stereo output sample and applies
 * the amplitude and fade gains. new_graph_return picks one of two forms: the wide one filters in
 * double with the FIR stages here, the legacy one hands its blocks to the legacy stereo functions.
 * return_graph_sample and return_graph_samples dispatch on that form. Filter rings, the amplitude
 * delay line and the tail counter carry over between frames, so frames must arrive in order.
 */
#include "synth-core/synth/modular/runtime/graph_return.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/result.hpp"
#include "fx-core/oversample/fir_designs.hpp"
#include "synth-core/synth/modular/runtime/numeric_bounds.hpp"

namespace velloran::synth {
namespace {

std::size_t factor_of(std::uint8_t quality_code) {
  switch (quality_code) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 4;
    default:
      base::panic("render quality code is 0, 1 or 2");
  }
}

// fir_position is the index of the newest sample. Both slots are written before it moves, and the
// mask wraps the ring at 128, so 127 is followed by 0.
void push_fir_pair(GeneratorReturnState& s, double a, double b) {
  const std::uint32_t q = s.fir_position;
  s.fir_ring[(q + 1) & 127u] = a;
  s.fir_ring[(q + 2) & 127u] = b;
  s.fir_position = (q + 2) & 127u;
}

double fir_output(const GeneratorReturnState& s, const GeneratorReturnPlan& plan) {
  // Starting from -0.0 keeps the sign of an all-negative-zero sum, which a start of +0.0 would
  // turn positive. Tap 0 weighs the newest sample, and the unsigned subtraction wraps correctly
  // under the mask.
  double sum = -0.0;
  const std::uint32_t m = s.fir_position;
  for (std::uint32_t k = 0; k < kReturnFirTaps; ++k) sum += plan.fir[k] * s.fir_ring[(m - k) & 127u];
  return sum;
}

// Compares bit patterns, so +0 and -0 differ and identical NaNs match. b must be at least as long
// as a.
bool same_bits_all(std::span<const double> a, std::span<const double> b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
  }
  return true;
}

void check_sub_samples(std::span<const float> left, std::span<const float> right, std::size_t factor) {
  if (left.size() < factor || right.size() < factor) base::panic("graph return receives one frame of sub-samples");
}

StereoFrame return_wide(WideGraphReturn& w, std::span<const float> left_in, std::span<const float> right_in,
                        float amplitude, float fade) {
  check_sub_samples(left_in, right_in, w.factor);
  std::array<double, 4> left{};
  std::array<double, 4> right{};
  const std::size_t delay = w.amplitude_ring.size();
  for (std::size_t i = 0; i < w.factor; ++i) {
    float delayed = amplitude;
    if (delay > 0) {
      // Reading the slot before overwriting it delays the amplitude by exactly the ring length in
      // sub-samples. With a ring of 3 and a factor of 2, the value written at sub-sample 0 returns
      // at sub-sample 3, the second one of the next frame. An empty ring means no delay.
      delayed = w.amplitude_ring[w.amplitude_position];
      w.amplitude_ring[w.amplitude_position] = amplitude;
      w.amplitude_position = w.amplitude_position + 1 == delay ? 0 : w.amplitude_position + 1;
    }
    left[i] = static_cast<double>(left_in[i]) * static_cast<double>(delayed);
    right[i] = static_cast<double>(right_in[i]) * static_cast<double>(delayed);
  }
  // NaN counts as sounding, like any non-zero amplitude.
  if (!(amplitude == 0.0f)) {
    w.tail_counter = w.tail_length;
  } else if (w.tail_counter > 0) {
    --w.tail_counter;
  }
  const std::span<const double> l(left.data(), w.factor);
  const std::span<const double> r(right.data(), w.factor);
  // While both channels have been bit-identical since the last reset, one filter run serves both
  // and the right state lies idle.
  if (w.mono) {
    if (same_bits_all(l, r)) {
      const float y = static_cast<float>(run_generator_return(w.left.state, *w.left.plan, w.left.quality_code, l));
      return {y * fade, y * fade};
    }
    // The right filter inherits the shared past here, before the left one takes in this frame;
    // copying later would put this frame into the right history twice. mono then stays false until
    // a reset or a state copy sets it.
    w.right.state = w.left.state;
    w.mono = false;
  }
  const float yl = static_cast<float>(run_generator_return(w.left.state, *w.left.plan, w.left.quality_code, l));
  const float yr = static_cast<float>(run_generator_return(w.right.state, *w.right.plan, w.right.quality_code, r));
  return {yl * fade, yr * fade};
}

StereoFrame return_legacy(LegacyGraphReturn& h, std::span<const float> left_in, std::span<const float> right_in,
                          float amplitude, float fade) {
  check_sub_samples(left_in, right_in, h.factor);
  // At the node rate the engines are bypassed: the frame is the gain times
  // the sub-sample, with no block to build.
  if (h.factor == 1) {
    const float gain = amplitude * fade;
    return {left_in[0] * gain, right_in[0] * gain};
  }
  OversampledBlock left{};
  OversampledBlock right{};
  std::copy_n(left_in.begin(), h.factor, left.begin());
  std::copy_n(right_in.begin(), h.factor, right.begin());
  const auto [l, r] = process_legacy_stereo_sample(h, left, right, amplitude * fade);
  return {l, r};
}

}  // namespace

GeneratorReturnPlan plan_generator_return() {
  GeneratorReturnPlan plan;
  plan.halfband = widen_to_f64(fx::design_halfband_fir());
  const std::vector<float> fir = fx::design_kaiser_fir79();
  if (fir.size() != kReturnFirTaps) base::panic("complete stored host return");
  for (std::size_t k = 0; k < kReturnFirTaps; ++k) plan.fir[k] = static_cast<double>(fir[k]);
  return plan;
}

// Takes two samples and gives one. Apart from the centre weight 0.5 at delay 23, only even delays
// have weights, so halfband[k] applies to the sample 2k back and the odd delays need no
// multiplication.
double run_halfband_stage(GeneratorReturnState& s, const GeneratorReturnPlan& plan, double x0, double x1) {
  const std::uint32_t p = s.halfband_position;
  s.halfband_ring[(p + 1) & 63u] = x0;
  s.halfband_ring[(p + 2) & 63u] = x1;
  const std::uint32_t n = (p + 2) & 63u;
  s.halfband_position = n;
  double sum = 0.5 * s.halfband_ring[(n - 23) & 63u];
  for (std::uint32_t k = 0; k < kReturnHalfbandTaps; ++k) sum += plan.halfband[k] * s.halfband_ring[(n - 2 * k) & 63u];
  return sum;
}

double run_generator_return(GeneratorReturnState& s, const GeneratorReturnPlan& plan, std::uint8_t quality_code,
                            std::span<const double> x) {
  if (x.size() < factor_of(quality_code)) base::panic("generator return receives one frame of sub-samples");
  switch (quality_code) {
    case 0:
      return x[0];
    case 1:
      push_fir_pair(s, x[0], x[1]);
      return fir_output(s, plan);
    default: {
      // The two stages share one ring, so the earlier pair must go first. Their outputs form the
      // pair at twice the output rate that the FIR expects.
      const double a = run_halfband_stage(s, plan, x[0], x[1]);
      const double b = run_halfband_stage(s, plan, x[2], x[3]);
      push_fir_pair(s, a, b);
      return fir_output(s, plan);
    }
  }
}

// Counts the frames in which filtered sound can still come out after the amplitude falls to zero,
// from the last non-zero taps and the amplitude delay.
std::uint64_t generator_return_tail_length(const GeneratorReturnPlan& plan, std::uint8_t quality_code,
                                           std::size_t amplitude_delay) {
  std::uint64_t l79 = 0;
  for (std::size_t k = 0; k < kReturnFirTaps; ++k) {
    if (plan.fir[k] != 0.0) l79 = k;
  }
  std::uint64_t lhb = 23;
  // Below k = 12 an even delay is at most 22, which the centre tap at 23 already covers, so the
  // search stops there.
  for (std::size_t k = 23; k >= 12; --k) {
    if (plan.halfband[k] != 0.0) {
      lhb = 2 * k;
      break;
    }
  }
  const std::size_t factor = factor_of(quality_code);
  // At factor 4 the FIR runs at half the sub-sample rate, so its length counts double. With last
  // taps at 78 and 46 and no amplitude delay, 2 * 78 + 46 = 202 sub-samples, and the shift gives
  // 50 frames.
  const std::uint64_t l = factor == 1 ? 0 : factor == 2 ? l79 : 2 * l79 + lhb;
  return (l + amplitude_delay) >> std::countr_zero(factor);
}

GraphReturn new_graph_return(std::uint8_t quality_code, std::shared_ptr<const GeneratorReturnPlan> plan,
                             const ReturnLaw& law) {
  // A plan is required for the wide form and refused for the legacy one, so the dereference of
  // plan below cannot meet a null pointer.
  if ((plan != nullptr) != law.wide) base::panic("resources and output layout share one program");
  GraphReturn r;
  if (!law.wide) {
    r.form = std::make_unique<LegacyGraphReturn>(
        new_legacy_stereo_history(quality_code, kLegacyReturnFilterLength, kLegacyReturnFilterLength));
    return r;
  }
  auto w = std::make_unique<WideGraphReturn>();
  w->left = {plan, {}, quality_code};
  w->right = {plan, {}, quality_code};
  // The zero fill keeps the first law.length sub-samples silent, until the first real amplitude
  // leaves the ring.
  w->amplitude_ring.assign(law.length, 0.0f);
  w->factor = factor_of(quality_code);
  w->tail_length = generator_return_tail_length(*plan, quality_code, law.length);
  r.form = std::move(w);
  return r;
}

StereoFrame return_graph_sample(GraphReturn& r, std::span<const float> left, std::span<const float> right,
                                float amplitude, float fade) {
  if (auto* w = std::get_if<std::unique_ptr<WideGraphReturn>>(&r.form)) return return_wide(**w, left, right, amplitude, fade);
  return return_legacy(*std::get<std::unique_ptr<LegacyGraphReturn>>(r.form), left, right, amplitude, fade);
}

void return_graph_samples(std::span<const GraphReturnJob> jobs, std::span<StereoFrame> out) {
  if (out.size() < jobs.size()) base::panic("graph return batch gives one frame per return");
  // Small chunks: the scratch is built for every frame.
  constexpr std::size_t kChunk = 16;
  std::array<LegacyStereoJob, kChunk> legacy;
  std::array<std::size_t, kChunk> place;
  std::array<std::pair<float, float>, kChunk> frames;
  for (std::size_t start = 0; start < jobs.size(); start += kChunk) {
    const std::size_t end = std::min(jobs.size(), start + kChunk);
    std::size_t count = 0;
    for (std::size_t i = start; i < end; ++i) {
      const GraphReturnJob& job = jobs[i];
      auto* h = std::get_if<std::unique_ptr<LegacyGraphReturn>>(&job.graph_return->form);
      // The wide return and the node-rate legacy return have no engines to
      // share.
      if (h == nullptr || (*h)->factor == 1) {
        out[i] = return_graph_sample(*job.graph_return, *job.left, *job.right, job.amplitude, job.fade);
        continue;
      }
      // Legacy returns that oversample are collected and run together, and place remembers each
      // one's output index. If jobs 1 and 4 of the first chunk qualify, frames[0] goes to out[1]
      // and frames[1] to out[4].
      legacy[count] = LegacyStereoJob{h->get(), job.left, job.right, job.amplitude * job.fade};
      place[count] = i;
      ++count;
    }
    process_legacy_stereo_samples(std::span<const LegacyStereoJob>(legacy.data(), count),
                                  std::span<std::pair<float, float>>(frames.data(), count));
    for (std::size_t k = 0; k < count; ++k) out[place[k]] = {frames[k].first, frames[k].second};
  }
}

// True just for a legacy return at factor 1, which multiplies and does nothing else. A wide return
// at factor 1 does not qualify, since it may still delay the amplitude.
bool graph_return_is_gain(const GraphReturn& r) {
  const auto* h = std::get_if<std::unique_ptr<LegacyGraphReturn>>(&r.form);
  return h != nullptr && (*h)->factor == 1;
}

void reset_graph_return(GraphReturn& r) {
  if (auto* p = std::get_if<std::unique_ptr<WideGraphReturn>>(&r.form)) {
    WideGraphReturn& w = **p;
    w.left.state = GeneratorReturnState{};
    w.right.state = GeneratorReturnState{};
    std::fill(w.amplitude_ring.begin(), w.amplitude_ring.end(), 0.0f);
    w.amplitude_position = 0;
    w.tail_counter = 0;
    // Both filter states are zero again and therefore equal, which is what mono relies on. Plan,
    // factor and tail_length are kept.
    w.mono = true;
    return;
  }
  reset_legacy_stereo_history(*std::get<std::unique_ptr<LegacyGraphReturn>>(r.form));
}

// Copies running state into the storage d already owns, so both sides must have the same form and
// ring length. The plan pointers and quality codes of d are left alone, which is why both returns
// have to come from the same program.
void copy_graph_return_state(GraphReturn& d, const GraphReturn& s) {
  if (d.form.index() != s.form.index()) base::panic("same program and resources bind return law");
  if (d.wide()) {
    WideGraphReturn& dw = *std::get<1>(d.form);
    const WideGraphReturn& sw = *std::get<1>(s.form);
    if (dw.amplitude_ring.size() != sw.amplitude_ring.size()) base::panic("same program and resources bind return law");
    dw.left.state = sw.left.state;
    dw.right.state = sw.right.state;
    std::copy(sw.amplitude_ring.begin(), sw.amplitude_ring.end(), dw.amplitude_ring.begin());
    dw.amplitude_position = sw.amplitude_position;
    dw.factor = sw.factor;
    dw.tail_length = sw.tail_length;
    dw.tail_counter = sw.tail_counter;
    dw.mono = sw.mono;
    return;
  }
  copy_legacy_stereo_history(*std::get<0>(d.form), *std::get<0>(s.form));
}

// The wide form gives the frames left before its filters run empty, or the full tail length while
// the amplitude is non-zero. The legacy form reports 0.
std::uint64_t graph_return_tail(const GraphReturn& r) {
  if (const auto* w = std::get_if<std::unique_ptr<WideGraphReturn>>(&r.form)) return (*w)->tail_counter;
  return 0;
}

}  // namespace velloran::synth
