/*
 * Turns a position and step in source frames into a read request on one level of a prepared
 * sample, and works out how far to blend towards the next coarser level. Level 0 is the source
 * itself, and level k is stored at levels[k - 1].
 */
#include "synth-core/synth/sample/prepared/read/levels/level_request.hpp"

#include <cmath>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

double level_factor(const PreparedSample& levels, std::size_t level) {
  return level == 0 ? 1.0 : levels.levels[level - 1].ratio;
}

template <std::size_t Lanes>
const LevelRequestLane& lane_of(const LevelRequestBatch<Lanes>& batch, std::size_t lane) {
  if (lane >= Lanes) base::panic("level request lane out of range");
  if (batch.levels == nullptr) base::panic("level request batch without levels");
  return batch.lanes[lane];
}

template <std::size_t Lanes>
LevelRequest next_request(const LevelRequestBatch<Lanes>& batch, std::size_t lane) {
  const LevelRequestLane& l = lane_of(batch, lane);
  // Returning early with no blend also keeps level + 1 from being requested at the last level,
  // where the selection would panic.
  if (l.blend_weight == 0.0) return l.current;
  return select_prepared_sample_level(*batch.levels, l.level + 1, l.position, l.step);
}

template <std::size_t Lanes>
double blend_weight(const LevelRequestBatch<Lanes>& batch, std::size_t lane) {
  const LevelRequestLane& l = lane_of(batch, lane);
  const std::size_t decimated = batch.levels->levels.size();
  if (l.level >= decimated) return 0.0;
  const double lower = level_factor(*batch.levels, l.level);
  const double upper = level_factor(*batch.levels, l.level + 1);
  // Between levels with factors 1 and 2, a step of 1.5 gives (1.5 - 1) / (2 - 1) = 0.5. Outside
  // that span the weight is held at 0 or 1.
  const double w = (l.step - lower) / (upper - lower);
  if (!(w > 0.0)) return 0.0;  // NaN too
  return w < 1.0 ? w : 1.0;
}

}  // namespace

LevelRequest select_prepared_sample_level(const PreparedSample& levels, std::size_t level, double position,
                                          double step) {
  if (level > levels.levels.size()) base::panic("prepared sample level out of range");
  LevelRequest request;
  if (level == 0) {
    if (!levels.source) base::panic("prepared sample without its source");
    request.samples = levels.source->left;
    request.second = levels.source->right;
  } else {
    request.samples = levels.levels[level - 1].left;
    request.second = levels.levels[level - 1].right;
  }
  request.frames = request.samples.size();
  if (request.frames == 0) base::panic("prepared sample level without frames");
  const double factor = level_factor(levels, level);
  const double frames = static_cast<double>(request.frames);

  // On a level with factor 4, source position 100 becomes 25 and a source step of 3 becomes 0.75.
  double p = position / factor;
  if (!std::isfinite(p)) p = 0.0;
  if (levels.edge == SampleEdge::Periodic) {
    // fmod keeps the sign of p, so -10 over 8 frames gives -2, and adding the length moves it to
    // 6.
    p = std::fmod(p, frames);
    if (p < 0.0) p += frames;
    if (p >= frames) p = 0.0;  // -tiny + frames rounds to frames
  } else {
    // Non-periodic samples hold at the first or last frame.
    p = std::fmin(std::fmax(p, 0.0), frames - 1.0);
  }
  request.position = p;
  const double s = step / factor;
  request.step = s < 2.0 ? s : 2.0;  // NaN too
  return request;
}

LevelRequest next_level_request(const LevelRequestBatch8& batch, std::size_t lane) { return next_request(batch, lane); }
LevelRequest next_level_request(const LevelRequestBatch4& batch, std::size_t lane) { return next_request(batch, lane); }
double level_blend_weight(const LevelRequestBatch8& batch, std::size_t lane) { return blend_weight(batch, lane); }
double level_blend_weight(const LevelRequestBatch4& batch, std::size_t lane) { return blend_weight(batch, lane); }

}  // namespace velloran::synth
