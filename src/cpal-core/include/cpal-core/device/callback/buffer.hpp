#pragma once

// The data callback's inner loop: render planar stereo in chunks of at most
// the stream's buffer size into preallocated buffers, then interleave,
// sanitise and convert straight into the device's buffer in one pass. Never
// allocates; the buffer is always filled completely.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>

#include "cpal-core/device/callback/sample_format.hpp"

namespace velloran::cpal {

// Writes `samples` interleaved samples of `channels` channels: frames below
// `rendered` from left and right (mono takes their mean, channels past the
// second are silent), the rest (a trailing partial frame) as silence.
template <typename T>
void write_output_samples(T* out, std::size_t samples, const float* left, const float* right, std::size_t rendered,
                          std::size_t channels) {
  using Conversion = SampleConversion<T>;
  std::size_t k = 0;
  for (std::size_t i = 0; k < samples; ++i) {
    for (std::size_t c = 0; c < channels && k < samples; ++c, ++k) {
      if (i >= rendered) {
        out[k] = Conversion::silence;
        continue;
      }
      float value;
      if (channels < 2) {
        value = (left[i] + right[i]) * 0.5f;
      } else {
        value = c == 0 ? left[i] : (c == 1 ? right[i] : 0.0f);
      }
      out[k] = Conversion::convert(sanitise_sample(value));
    }
  }
}

template <typename T>
void fill_silence(T* out, std::size_t samples) {
  std::fill(out, out + samples, SampleConversion<T>::silence);
}

// Renders and writes `samples` samples: render(left, right, frames) fills
// the first frames of the two buffers; channels is at least 1.
template <typename T, typename Render>
void render_into_output(T* out, std::size_t samples, std::span<float> left, std::span<float> right,
                        std::size_t channels, std::size_t max_chunk, Render&& render) {
  std::size_t d = std::max<std::size_t>(channels, 1);
  std::size_t chunk = std::min({max_chunk, left.size(), right.size()});
  if (chunk == 0) {
    fill_silence(out, samples);
    return;
  }
  std::size_t chunk_samples = chunk > std::numeric_limits<std::size_t>::max() / d ? samples : chunk * d;
  chunk_samples = std::max<std::size_t>(chunk_samples, 1);
  std::size_t done = 0;
  while (done < samples) {
    std::size_t o = std::min(chunk_samples, samples - done);
    std::size_t r = o / d;
    if (r >= 1) render(left.data(), right.data(), r);
    write_output_samples(out + done, o, left.data(), right.data(), r, d);
    done += o;
  }
}

}  // namespace velloran::cpal
