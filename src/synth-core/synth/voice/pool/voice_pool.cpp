/*
 * Holds the panic raised when pool arrays disagree with the voice count.
 */
#include "synth-core/synth/voice/pool/voice_pool.hpp"

namespace velloran::synth {

namespace detail {
void voice_pool_count_mismatch() { base::panic("voice pool arrays match the planned voice count"); }
}  // namespace detail

}  // namespace velloran::synth
