/*
 * Finds out which SIMD instruction sets the processor and the operating system support, and turns
 * them into kernel levels. Detection runs once and is cached. A forced level, shared by the whole
 * process, can lower the result but not raise it, so code that picks kernels should ask for the
 * effective features.
 */
#include "dsp-core/cpu/cpu_features.hpp"

#include <cpuid.h>

#include <atomic>

namespace velloran::dsp {
namespace {

// The instruction faults unless the system has enabled it, so callers must check OSXSAVE first.
std::uint64_t read_xcr0() {
  std::uint32_t eax = 0;
  std::uint32_t edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

CpuFeatures read_cpu_features() {
  CpuFeatures f;
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  f.sse2 = (edx & bit_SSE2) != 0;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool avx_bit = (ecx & bit_AVX) != 0;
  if (!osxsave || !avx_bit) return f;
  const std::uint64_t xcr0 = read_xcr0();
  // XMM and YMM state; then opmask, upper ZMM and high ZMM state.
  const bool ymm_state = (xcr0 & 0x6) == 0x6;
  // The mask 0xe6 contains 0x6, so usable ZMM state implies usable YMM state.
  const bool zmm_state = (xcr0 & 0xe6) == 0xe6;
  f.avx = ymm_state;
  if (!f.avx) return f;
  // The call below does not check that leaf 7 exists, so it is checked here.
  if (__get_cpuid_max(0, nullptr) < 7) return f;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  f.avx2 = (ebx & bit_AVX2) != 0;
  if (zmm_state) {
    f.avx512f = (ebx & bit_AVX512F) != 0;
    f.avx512dq = f.avx512f && (ebx & bit_AVX512DQ) != 0;
    f.avx512vl = f.avx512f && (ebx & bit_AVX512VL) != 0;
  }
  return f;
}

}  // namespace

namespace detail {

// A value of -1 means nothing is forced; other values are a KernelLevel.
constinit std::atomic<int> g_forced_level{-1};

}  // namespace detail

using detail::g_forced_level;

std::string_view kernel_level_name(KernelLevel level) {
  switch (level) {
    case KernelLevel::Sse2:
      return "sse2";
    case KernelLevel::Avx:
      return "avx";
    case KernelLevel::Avx2:
      return "avx2";
    case KernelLevel::Avx512f:
      return "avx512f";
  }
  return "sse2";
}

std::optional<KernelLevel> kernel_level_named(std::string_view name) {
  for (KernelLevel level : kAllKernelLevels) {
    if (kernel_level_name(level) == name) return level;
  }
  return std::nullopt;
}

const CpuFeatures& detected_cpu_features() {
  static const CpuFeatures features = read_cpu_features();
  return features;
}

// Relies on the enumerators rising from Sse2 to Avx512f. Capping at Avx clears the AVX2 and
// AVX-512 flags and keeps avx. Flags are only cleared, so a cap above the hardware changes
// nothing.
CpuFeatures cap_cpu_features(const CpuFeatures& features, KernelLevel level) {
  CpuFeatures f = features;
  if (level < KernelLevel::Avx) f.avx = false;
  if (level < KernelLevel::Avx2) f.avx2 = false;
  if (level < KernelLevel::Avx512f) {
    f.avx512f = false;
    f.avx512dq = false;
    f.avx512vl = false;
  }
  return f;
}

KernelLevel highest_kernel_level(const CpuFeatures& f) {
  // A level needs the ones below it too, so AVX-512 without AVX2 falls back to Avx or Sse2.
  if (f.avx512f && f.avx2 && f.avx) return KernelLevel::Avx512f;
  if (f.avx2 && f.avx) return KernelLevel::Avx2;
  if (f.avx) return KernelLevel::Avx;
  return KernelLevel::Sse2;
}

bool cpu_supports(KernelLevel level) {
  return level <= highest_kernel_level(detected_cpu_features());
}

CpuFeatures effective_cpu_features() {
  const int forced = g_forced_level.load(std::memory_order_acquire);
  if (forced < 0) return detected_cpu_features();
  return cap_cpu_features(detected_cpu_features(), static_cast<KernelLevel>(forced));
}

void force_kernel_level(std::optional<KernelLevel> level) {
  g_forced_level.store(level ? static_cast<int>(*level) : -1, std::memory_order_release);
}

// Remembers the level forced before, so nested scopes work if they end in reverse order.
ScopedKernelLevel::ScopedKernelLevel(KernelLevel level) : previous_(forced_kernel_level()) {
  force_kernel_level(level);
}

ScopedKernelLevel::~ScopedKernelLevel() { force_kernel_level(previous_); }

std::uint8_t enclosure_simd_level(const CpuFeatures& f) {
  if (!f.avx2) return 0;
  // Level 2 needs all three AVX-512 parts; with one missing, AVX2 still gives 1.
  return f.avx512f && f.avx512dq && f.avx512vl ? 2 : 1;
}

std::uint8_t detect_enclosure_simd_level() { return enclosure_simd_level(effective_cpu_features()); }

}  // namespace velloran::dsp
