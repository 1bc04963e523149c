/*
 * Defines two ALSA entry points in the test program, which either return a planted error or
 * forward to the library's own function.
 */
#include "alsa_faults.hpp"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cerrno>

namespace velloran::cpal::test_faults {
namespace {

std::atomic<AlsaFault> armed{AlsaFault::None};
// The library prepares a PCM inside its own hardware set-up; only calls
// from outside it count as the stream's start.
thread_local int inside_hw_params = 0;

template <typename F>
F real(const char* name) {
  static_assert(sizeof(F) == sizeof(void*));
  // RTLD_NEXT searches the objects after this one, so it finds the library's definition; finding
  // the wrapper itself would recurse forever.
  void* symbol = ::dlsym(RTLD_NEXT, name);
  F f;
  __builtin_memcpy(&f, &symbol, sizeof f);
  return f;
}

}  // namespace

void arm(AlsaFault fault) { armed.store(fault); }
void disarm() { armed.store(AlsaFault::None); }

}  // namespace velloran::cpal::test_faults

using velloran::cpal::test_faults::AlsaFault;
using velloran::cpal::test_faults::armed;
using velloran::cpal::test_faults::inside_hw_params;

extern "C" int snd_pcm_prepare(snd_pcm_t* pcm) {
  // Looked up once, on the first call, and kept for later ones.
  static auto next = velloran::cpal::test_faults::real<int (*)(snd_pcm_t*)>("snd_pcm_prepare");
  if (armed.load() == AlsaFault::PrepareFails && inside_hw_params == 0) return -EIO;
  return next(pcm);
}

extern "C" int snd_pcm_hw_params(snd_pcm_t* pcm, snd_pcm_hw_params_t* params) {
  static auto next = velloran::cpal::test_faults::real<int (*)(snd_pcm_t*, snd_pcm_hw_params_t*)>("snd_pcm_hw_params");
  if (armed.load() == AlsaFault::HwParamsFails) return -EBUSY;
  // Raised around the forwarded call so that a prepare made within it on this thread is let
  // through even while PrepareFails is armed.
  ++inside_hw_params;
  int code = next(pcm, params);
  --inside_hw_params;
  return code;
}
