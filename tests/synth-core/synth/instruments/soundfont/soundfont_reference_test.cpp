// A chord written by mido and rendered from the installed bank by the
// fluidsynth program: the synthesiser plays the same notes to within 1e-5.

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/soundfont_banks.hpp"
#include "synth-core/synth/instruments/soundfont/soundfont_synth.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::synth {
namespace {

// Compares the synthesiser with an outside reference: a script renders a chord to a raw file,
// read_interleaved splits it into two channels, and the same notes are played here at 48000 Hz.
// onset finds where each render begins to sound, and the two are compared frame by frame from
// there. A constant lead-in on either side therefore does not count as a difference.
struct Stereo {
  std::vector<float> left;
  std::vector<float> right;
};

Stereo read_interleaved(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> raw((std::istreambuf_iterator<char>(in)), {});
  Stereo out;
  // A frame is two 4-byte floats, so frame 3 has its left sample at byte 24 and its right one at
  // byte 28. The division drops a partial last frame, and a file that cannot be opened gives zero
  // frames.
  const std::size_t frames = raw.size() / (2 * sizeof(float));
  for (std::size_t i = 0; i < frames; ++i) {
    float l = 0.0f;
    float r = 0.0f;
    std::memcpy(&l, raw.data() + 2 * i * sizeof(float), sizeof l);
    std::memcpy(&r, raw.data() + (2 * i + 1) * sizeof(float), sizeof r);
    out.left.push_back(l);
    out.right.push_back(r);
  }
  return out;
}

// A silent or empty render gives its own length, which is no valid frame; the test must rule that
// out before it indexes from the result.
std::size_t onset(const Stereo& s) {
  for (std::size_t i = 0; i < s.left.size(); ++i) {
    if (s.left[i] != 0.0f || s.right[i] != 0.0f) return i;
  }
  return s.left.size();
}

TEST(SoundFontReference, AChordMatchesTheFluidsynthProgramsRender) {
  const std::vector<std::uint8_t> bytes = test::read_installed_bank();
  ASSERT_FALSE(bytes.empty()) << "the installed bank " << test::kInstalledBankPath;
  // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
  // string literal.
  char directory_template[] = "/tmp/velloran-soundfont-XXXXXX";
  ASSERT_NE(mkdtemp(directory_template), nullptr);
  const std::string directory = directory_template;
  const auto run = ::velloran::test::run_program(
      std::string(VELLORAN_SYSTEM_PYTHON) + " " + ::velloran::test::shell_quote(VELLORAN_SOUNDFONT_REFERENCE_SCRIPT) +
      " " + ::velloran::test::shell_quote(VELLORAN_FLUIDSYNTH) + " " +
      ::velloran::test::shell_quote(test::kInstalledBankPath) + " " + ::velloran::test::shell_quote(directory));
  ASSERT_TRUE(run.succeeded()) << run.output;
  const Stereo reference = read_interleaved(directory + "/chord.raw");
  std::filesystem::remove_all(directory);

  auto bank = load_soundfont_bank(bytes);
  ASSERT_TRUE(bank) << bank.error().display();
  auto built = new_soundfont_synthesizer(*bank, 48000, 48);
  ASSERT_TRUE(built) << built.error().display();
  SoundFontSynth synth = std::move(*built);
  Stereo ours;
  ours.left.resize(3 * 48000);
  ours.right.resize(3 * 48000);
  // The range must be a multiple of 480 frames, or the last subspan would reach past the buffer;
  // 48000 frames make 100 calls.
  auto render = [&](std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; at += 480) {
      render_soundfont_synthesizer(synth, std::span(ours.left).subspan(at, 480), std::span(ours.right).subspan(at, 480));
    }
  };
  for (std::uint8_t key : {60, 64, 67}) start_soundfont_note(synth, 0, 0, key, 100);
  render(0, 48000);
  // Velocity 0 releases the keys. Frame 48000 is 750 whole blocks of 64, so the release falls on a
  // block edge.
  for (std::uint8_t key : {60, 64, 67}) start_soundfont_note(synth, 0, 0, key, 0);
  render(48000, ours.left.size());

  const std::size_t a = onset(ours);
  const std::size_t b = onset(reference);
  ASSERT_LT(a, ours.left.size());
  ASSERT_LT(b, reference.left.size());
  const std::size_t n = std::min(ours.left.size() - a, reference.left.size() - b);
  // The chord, its release after one second and part of the tail.
  ASSERT_GT(n, std::size_t{60000});
  double worst = 0.0;
  std::size_t worst_at = 0;
  double peak = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Widening to double before subtracting keeps float rounding out of a difference that is
    // judged against 1e-5.
    const double d = std::max(std::fabs(double(ours.left[a + i]) - reference.left[b + i]),
                              std::fabs(double(ours.right[a + i]) - reference.right[b + i]));
    if (d > worst) {
      worst = d;
      worst_at = i;
    }
    peak = std::max(peak, std::fabs(double(reference.left[b + i])));
  }
  EXPECT_LE(worst, 1e-5) << "at frame " << worst_at << " after the onset";
  // Two nearly silent renders would also agree to within 1e-5, so the reference must show a real
  // level.
  EXPECT_GT(peak, 0.01) << "the reference is not silent";
}

}  // namespace
}  // namespace velloran::synth
