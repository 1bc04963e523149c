#pragma once

// Copies of plans, the plan schema rule, and the preparation of a previous
// plan for reuse: what the bass and drum stages compose again later is taken
// out and the schema is worked out again.

#include <cstdint>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

// Every field, maps and lists included; the copy shares nothing.
Accompaniment clone_accompaniment(const Accompaniment& plan);
RhythmCapture clone_rhythm_capture(const RhythmCapture& capture);

// The schema the other fields of the plan are checked against: the one its
// keyboard part keeps when it has one, else its own.
std::uint32_t base_schema(const Accompaniment& plan);
void set_base_schema(Accompaniment& plan, std::uint32_t schema);

// The schema of a plan that has just gained a capture or seeds: 6 with a
// chart clock capture, else 5 with a rhythm capture, else 4.
std::uint32_t captured_plan_schema(const Accompaniment& plan);

// Takes the guitar and the keyboard out of one set of options, leaving what
// the bass and drum stages read.
void strip_bass_drum_options(GenerationOptions& options);

// A plan without a rhythm capture is reduced; one with a capture gets its
// ordinary parts back.
base::Result<Accompaniment, GenerationError> prepare_previous_plan(const Accompaniment& plan);

Accompaniment reduce_previous_plan(const Accompaniment& plan);

// The plan without any capture of performed parts, its schema worked out
// again.
Accompaniment strip_captured_plan(const Accompaniment& plan);

// The plan with the ordinary parts its rhythm capture was performed from,
// checked before and after.
base::Result<Accompaniment, GenerationError> reload_captured_rhythm_plan(
    const Accompaniment& plan);

}  // namespace velloran::arranger
