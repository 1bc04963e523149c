#pragma once

// The dynamic equaliser's bell step: the detector's envelope, linked across
// the channels, adds a gain of at most |range| (in the range's direction) to
// the static gain of a state-variable bell.

#include <array>
#include <cstddef>

#include "filter-core/svf_filter.hpp"

namespace velloran::fx {

struct DynamicEqLaw {
  double frequency = 1000;
  double q = 1;
  double gain_db = 0;
  double range_db = 0;
  double stereo_link = 0;
  double listen_key = 0;
};

// One channel (0 or 1) of input x with its envelope, the linked envelope and
// the detector's band signal b.
float apply_dynamic_eq_channel(std::array<filter::SvfFilter, 2>& bells, std::size_t channel,
                               const DynamicEqLaw& law, double envelope, double linked, double x, double band);

}  // namespace velloran::fx
