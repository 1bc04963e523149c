#pragma once

// The control channels over one panel [lo, hi] of sub-interval n: plain value
// ranges, or local Taylor series in the panel's own variable. Each returns
// nothing rather than a wide result, so the caller can refine the panel.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "synth-core/synth/phase_reconstruction/channels/control_channels.hpp"

namespace velloran::synth {

// The four channel views of one set of validated controls, channels 0..3.
using ChannelBundle = std::array<ChannelView, 4>;
// Channels 0..3, each its Taylor coefficients in the panel's variable.
using LocalSeriesSet = std::array<ChannelCoefficients20, 4>;

std::optional<Enclosure> enclose_channel_over_panel(const ChannelBundle& bundle, std::uint64_t n,
                                                    double lo, double hi);
std::optional<std::pair<Enclosure, Enclosure>> enclose_frequency_and_position(
    const ChannelBundle& bundle, std::uint64_t n, double lo, double hi);
// Channels 0 and 1; d is the step length and must be finite and positive.
std::optional<std::pair<Enclosure, Enclosure>> enclose_panel_rates(const ChannelBundle& bundle,
                                                                   std::uint64_t n, double lo,
                                                                   double hi, double d);
std::optional<LocalSeriesSet> local_channel_series(const ChannelBundle& bundle, std::uint64_t n,
                                                   bool packed, double lo, double hi, double d);

}  // namespace velloran::synth
