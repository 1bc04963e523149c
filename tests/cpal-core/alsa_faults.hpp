#pragma once

// Faults planted at the boundary to the ALSA library: this test program
// defines the library's entry points itself and passes them on, unless a
// fault is armed for the calling thread's next calls.

namespace velloran::cpal::test_faults {

enum class AlsaFault { None, PrepareFails, HwParamsFails };

// Arms `fault` for every call on any thread until disarmed.
void arm(AlsaFault fault);
void disarm();

}  // namespace velloran::cpal::test_faults
