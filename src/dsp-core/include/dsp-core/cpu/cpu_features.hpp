#pragma once

// The processor's vector features, read once per process, and the hook with
// which a test (or a diagnostic) caps the level the kernels may use. Every
// kernel family of the engine selects its level from effective_cpu_features();
// every level gives the same results, so the cap only changes speed.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velloran::dsp {

// Ordered: each level includes the ones below it.
enum class KernelLevel : std::uint8_t {
  Sse2 = 0,
  Avx = 1,
  Avx2 = 2,
  Avx512f = 3,
};

inline constexpr KernelLevel kAllKernelLevels[] = {KernelLevel::Sse2, KernelLevel::Avx,
                                                   KernelLevel::Avx2, KernelLevel::Avx512f};

std::string_view kernel_level_name(KernelLevel level);

// The level of that name ("sse2", "avx", "avx2", "avx512f"); none for
// any other.
std::optional<KernelLevel> kernel_level_named(std::string_view name);

struct CpuFeatures {
  bool sse2 = true;  // the x86-64 baseline
  bool avx = false;
  bool avx2 = false;
  bool avx512f = false;
  // The two further wide-vector bits that raise the enclosure level to 2.
  bool avx512dq = false;
  bool avx512vl = false;

  friend bool operator==(const CpuFeatures&, const CpuFeatures&) = default;
};

// What this processor and its operating system support (AVX and AVX-512
// state must be enabled by the OS too). Read once, on first use.
const CpuFeatures& detected_cpu_features();

// Features limited to the given level.
CpuFeatures cap_cpu_features(const CpuFeatures& features, KernelLevel level);

// The highest level the features allow.
KernelLevel highest_kernel_level(const CpuFeatures& features);

// True when this processor can run kernels of the level.
bool cpu_supports(KernelLevel level);

// The detected features, capped by the forced level when one is set.
CpuFeatures effective_cpu_features();

// Sets or clears (nullopt) the forced level for the whole process. Kernel
// sets that were already selected keep their level; selections made after
// the call see the cap.
void force_kernel_level(std::optional<KernelLevel> level);

namespace detail {
// The forced level, -1 for none. Inline readers keep a kernel call's
// level check to one load.
extern std::atomic<int> g_forced_level;
}  // namespace detail

inline std::optional<KernelLevel> forced_kernel_level() {
  const int forced = detail::g_forced_level.load(std::memory_order_acquire);
  if (forced < 0) return std::nullopt;
  return static_cast<KernelLevel>(forced);
}

// Forces a level for the life of the object and restores the previous one.
class ScopedKernelLevel {
 public:
  explicit ScopedKernelLevel(KernelLevel level);
  ~ScopedKernelLevel();
  ScopedKernelLevel(const ScopedKernelLevel&) = delete;
  ScopedKernelLevel& operator=(const ScopedKernelLevel&) = delete;

 private:
  std::optional<KernelLevel> previous_;
};

// The interval-kernel level: 0 scalar only, 1 AVX2, 2 AVX2 with AVX-512F and
// its two further wide-vector bits. Any non-zero level selects the AVX2
// interval kernels.
std::uint8_t enclosure_simd_level(const CpuFeatures& features);
// The level of the effective features.
std::uint8_t detect_enclosure_simd_level();

}  // namespace velloran::dsp
