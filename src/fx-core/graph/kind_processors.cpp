#include "fx-core/graph/kind_processors.hpp"

#include "base/result.hpp"

namespace velloran::fx {
namespace {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

dsp::StorageSize state_of(std::uint64_t bytes, std::uint64_t buffer_bytes, std::uint64_t buffers) {
  return {bytes + buffer_bytes, buffers};
}

}  // namespace

bool kind_processor_served(EffectKindTag kind) { return kind_processor_storage(EffectKind::unit(kind), 48000.0f).has_value(); }

std::optional<dsp::StorageSize> kind_processor_storage(const EffectKind& kind, float sample_rate) {
  switch (kind.tag) {
    case EffectKindTag::StereoWidth:
      return state_of(sizeof(StereoImage), 0, 0);
    case EffectKindTag::SoftClipper:
      return state_of(sizeof(SoftClipperPair), 0, 0);
    case EffectKindTag::Chorus:
      return state_of(sizeof(ChorusPair), 8 * chorus_line_length(sample_rate), 2);
    case EffectKindTag::Phaser:
      return state_of(sizeof(PhaserPair), 32 * std::uint64_t{kind.stages}, 8);
    default:
      return std::nullopt;
  }
}

KindProcessor build_kind_processor(const EffectKind& kind, float sample_rate, std::span<const double> values) {
  switch (kind.tag) {
    case EffectKindTag::StereoWidth:
      return new_stereo_image(values, sample_rate);
    case EffectKindTag::SoftClipper:
      return new_soft_clipper(kind.soft_clipper_mode, values);
    case EffectKindTag::Chorus:
      return new_chorus(chorus_line_length(sample_rate), sample_rate, values);
    case EffectKindTag::Phaser:
      return new_phaser(kind.stages, sample_rate, values);
    default:
      base::panic("effect kind not served by its processors");
  }
}

void refresh_kind_processor(KindProcessor& processor, std::span<const double> values) {
  std::visit(Overloaded{
                 [&](StereoImage& p) { update_stereo_image(p, values); },
                 [&](SoftClipperPair& p) { update_soft_clipper(p, values); },
                 [&](ChorusPair& p) { update_chorus(p, values); },
                 [&](PhaserPair& p) { update_phaser(p, values); },
             },
             processor);
}

std::pair<float, float> run_kind_processor(KindProcessor& processor, float left, float right, double tempo_bpm) {
  static_cast<void>(tempo_bpm);
  return std::visit(Overloaded{
                        [&](StereoImage& p) { return process_stereo_image(p, left, right); },
                        [&](SoftClipperPair& p) { return process_soft_clipper_frame(p, left, right); },
                        [&](ChorusPair& p) { return process_chorus_frame(p, left, right); },
                        [&](PhaserPair& p) { return process_phaser_frame(p, left, right); },
                    },
                    processor);
}

void reset_kind_processor(KindProcessor& processor) {
  std::visit(Overloaded{
                 [](StereoImage& p) { reset_stereo_image(p); },
                 [](SoftClipperPair&) {},
                 [](ChorusPair& p) { reset_chorus(p); },
                 [](PhaserPair& p) { reset_phaser(p); },
             },
             processor);
}

}  // namespace velloran::fx
