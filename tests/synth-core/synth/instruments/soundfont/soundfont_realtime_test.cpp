// Notes, render and stops of a SoundFont synthesiser run on the audio
// thread: they must not allocate (neither operator new nor the library's C
// allocator), take a lock or write a log line.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include "support/soundfont_banks.hpp"
#include "synth-core/synth/instruments/soundfont/soundfont_synth.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/native_call_counter.hpp"

namespace velloran::synth {
namespace {

// Everything written to the process's standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    file_ = std::tmpfile();
    if (file_ != nullptr) dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    std::string out;
    if (file_ == nullptr) return "<no capture file>";
    std::rewind(file_);
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) out.push_back(static_cast<char>(c));
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

SoundFontBankHandle installed_bank() {
  static const SoundFontBankHandle bank = [] {
    auto loaded = load_soundfont_bank(test::read_installed_bank());
    return loaded ? *loaded : SoundFontBankHandle{};
  }();
  return bank;
}

struct Counts {
  std::size_t news = 0;
  std::size_t native_allocations = 0;
  std::size_t locks = 0;
  std::string log;
};

// Runs `work` on a synthesiser built beforehand (building allocates).
template <class Work>
Counts count_calls(std::int32_t polyphony, Work work) {
  auto built = new_soundfont_synthesizer(installed_bank(), 48000, polyphony);
  if (!built) {
    ADD_FAILURE() << built.error().display();
    return {};
  }
  SoundFontSynth synth = std::move(*built);
  std::vector<float> left(256), right(256), longer(300);
  Counts counts;
  {
    StderrCapture log;
    const ::velloran::test::AllocationScope news;
    const ::velloran::test::NativeCallScope native;
    work(synth, left, right, longer);
    counts.news = news.allocations();
    counts.native_allocations = native.allocations();
    counts.locks = native.locks();
    counts.log = log.text();
  }
  return counts;
}

class SoundFontRealTime : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(installed_bank()) << "the installed bank " << test::kInstalledBankPath; }
};

TEST_F(SoundFontRealTime, NotesRenderAndStopsAllocateLockAndLogNothing) {
  const Counts counts = count_calls(16, [](SoundFontSynth& synth, std::vector<float>& left, std::vector<float>& right,
                                                 std::vector<float>& longer) {
    // From the first call on: more notes than voices, so the library steals;
    // a drum channel asked for a kit the bank lacks, so the library warns.
    for (int i = 0; i < 48; ++i) {
      const auto channel = static_cast<std::uint8_t>(i % 16);
      start_soundfont_note(synth, channel, static_cast<std::uint8_t>((i * 37) % 128),
                           static_cast<std::uint8_t>(30 + i), 100);
      render_soundfont_synthesizer(synth, left, right);
    }
    start_soundfont_note(synth, 9, 77, 38, 100);
    start_soundfont_note(synth, 4, 0, 200, 100);  // dropped
    for (int i = 0; i < 8; ++i) end_soundfont_note(synth, 3, static_cast<std::uint8_t>(30 + i));
    end_soundfont_note(synth, 16, 60);  // dropped
    stop_soundfont_notes(synth, false);
    for (int i = 0; i < 8; ++i) render_soundfont_synthesizer(synth, left, right);
    for (int i = 0; i < 8; ++i) start_soundfont_note(synth, 0, 19, static_cast<std::uint8_t>(60 + i), 0);
    start_soundfont_note(synth, 0, 19, 60, 90);
    stop_soundfont_notes(synth, true);
    for (int i = 0; i < 8; ++i) render_soundfont_synthesizer(synth, left, right);
    render_soundfont_synthesizer(synth, longer, right);
  });
  EXPECT_EQ(counts.news, 0u);
  EXPECT_EQ(counts.native_allocations, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(counts.log, "");
}

// The counters above would see the library's allocations, its API lock and
// its log: with the lock on (the library's default) a note takes it, and the
// library's default log writes to standard error.
TEST_F(SoundFontRealTime, TheCountersSeeTheLibrarysAllocationsLocksAndLog) {
  fluid_settings_t* settings = nullptr;
  {
    const ::velloran::test::NativeCallScope native;
    settings = new_fluid_settings();
    EXPECT_GT(native.allocations(), 0u);
  }
  ASSERT_NE(settings, nullptr);
  fluid_synth_t* synth = new_fluid_synth(settings);
  ASSERT_NE(synth, nullptr);
  {
    const ::velloran::test::NativeCallScope native;
    fluid_synth_noteon(synth, 0, 60, 100);
    EXPECT_GT(native.locks(), 0u);
  }
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);

  StderrCapture log;
  fluid_default_log_function(FLUID_WARN, "seen", nullptr);
  EXPECT_NE(log.text().find("seen"), std::string::npos);
}

}  // namespace
}  // namespace velloran::synth
