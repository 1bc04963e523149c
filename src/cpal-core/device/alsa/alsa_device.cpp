/*
 * Wraps ALSA playback for the rest of the program: it finds devices, probes what they accept,
 * picks a default configuration and opens streams that a dedicated thread feeds. Probing opens a
 * PCM in non-blocking mode and closes it on return, while a stream keeps its own blocking PCM
 * until it is destroyed. Opening a stream negotiates the hardware parameters and sizes the buffer
 * from the period ALSA granted; play() then starts the thread, and the destructor stops it. Apart
 * from the atomic stop flag, the stream's fields are set before the thread starts and take no
 * lock.
 */
#include "cpal-core/device/alsa/alsa_device.hpp"

#include <alsa/asoundlib.h>
#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>

// alsa-lib 1.2.8 declares this one outside its C-linkage block, so the C++
// name the header gives does not link; bind the C symbol under another name.
extern "C" snd_local_error_handler_t velloran_alsa_error_set_local(snd_local_error_handler_t handler) __asm__(
    "snd_lib_error_set_local");

namespace velloran::cpal {
namespace {

// Discards the message. An empty function is installed because a null handler would not mean
// silence to ALSA.
void quiet_handler(const char*, int, const char*, int, const char*, va_list) {}

snd_pcm_t* as_pcm(void* pcm) { return static_cast<snd_pcm_t*>(pcm); }

// ALSA has no 64-bit integer samples.
std::optional<snd_pcm_format_t> alsa_format(SampleFormat format) {
  // I64 and U64 give nullopt, which callers must check before dereferencing; the return after the
  // switch covers values outside the enum.
  switch (format) {
    case SampleFormat::I8: return SND_PCM_FORMAT_S8;
    case SampleFormat::I16: return SND_PCM_FORMAT_S16_LE;
    case SampleFormat::I32: return SND_PCM_FORMAT_S32_LE;
    case SampleFormat::U8: return SND_PCM_FORMAT_U8;
    case SampleFormat::U16: return SND_PCM_FORMAT_U16_LE;
    case SampleFormat::U32: return SND_PCM_FORMAT_U32_LE;
    case SampleFormat::F32: return SND_PCM_FORMAT_FLOAT_LE;
    case SampleFormat::F64: return SND_PCM_FORMAT_FLOAT64_LE;
    case SampleFormat::I64:
    case SampleFormat::U64: return std::nullopt;
  }
  return std::nullopt;
}

// Preferred first: the formats the engine writes most directly.
constexpr std::array<SampleFormat, 8> kPreference = {SampleFormat::F32, SampleFormat::I16, SampleFormat::I32,
                                                     SampleFormat::F64, SampleFormat::U16, SampleFormat::U32,
                                                     SampleFormat::I8,  SampleFormat::U8};

std::string alsa_text(const char* what, int code) { return fmt::format("{}: {}", what, snd_strerror(code)); }

// Owns an open PCM while a function can still fail, so that each early return closes it. A failed
// snd_pcm_open leaves pcm null and nothing is closed.
struct PcmHandle {
  snd_pcm_t* pcm = nullptr;
  ~PcmHandle() {
    if (pcm != nullptr) snd_pcm_close(pcm);
  }
  // Passes ownership to the caller and leaves null behind, so the destructor does not close the
  // PCM a second time.
  snd_pcm_t* release() { return std::exchange(pcm, nullptr); }
};

// Pairs the heap allocation of a parameter space with its free. The space holds nothing useful
// until snd_pcm_hw_params_any fills it for a particular PCM.
struct HwParams {
  snd_pcm_hw_params_t* params = nullptr;
  HwParams() { snd_pcm_hw_params_malloc(&params); }
  ~HwParams() { snd_pcm_hw_params_free(params); }
};

}  // namespace

// The setter returns the handler it replaces, which is kept as void* so the header needs no ALSA
// types. The handler is per thread, so the object must be destroyed on the thread that made it,
// and nested objects in reverse order.
SilentAlsaErrors::SilentAlsaErrors() : previous_(reinterpret_cast<void*>(velloran_alsa_error_set_local(quiet_handler))) {}

SilentAlsaErrors::~SilentAlsaErrors() {
  velloran_alsa_error_set_local(reinterpret_cast<snd_local_error_handler_t>(previous_));
}

void silence_alsa_errors_on_this_thread() { velloran_alsa_error_set_local(quiet_handler); }

// Must agree with the width of the ALSA format chosen in alsa_format, because both the stream
// buffer's size and the write offsets in run() are computed from it.
std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
  }
  return 4;
}

const char* sample_format_name(SampleFormat format) {
  // Indexed by the enum's numeric value without a range check, so the order must follow the
  // declaration of SampleFormat.
  static constexpr const char* kNames[] = {"i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64"};
  return kNames[static_cast<int>(format)];
}

// Opens the device only to learn whether it can be opened, and handle closes it on return. A
// device that is merely busy therefore also gives nullopt. handle is declared after quiet, so it
// is closed while errors are still silenced.
std::optional<OutputDevice> default_output_device() {
  SilentAlsaErrors quiet;
  PcmHandle handle;
  if (snd_pcm_open(&handle.pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return std::nullopt;
  return OutputDevice{"default"};
}

base::Result<std::vector<OutputDevice>, std::string> output_devices() {
  void** hints = nullptr;
  // Card -1 asks for the hints of all cards. The result is a null-terminated array that must be
  // released with snd_device_name_free_hint.
  int code = snd_device_name_hint(-1, "pcm", &hints);
  if (code < 0) return base::unexpected(alsa_text("snd_device_name_hint", code));
  std::vector<OutputDevice> devices;
  for (void** hint = hints; *hint != nullptr; ++hint) {
    char* name = snd_device_name_get_hint(*hint, "NAME");
    char* io = snd_device_name_get_hint(*hint, "IOID");
    // No IOID means the PCM does both directions.
    if (name != nullptr && (io == nullptr || std::strcmp(io, "Output") == 0)) devices.push_back({name});
    // Each hint string is a separate heap copy owned by the caller; free accepts the null of an
    // absent one.
    std::free(name);
    std::free(io);
  }
  snd_device_name_free_hint(hints);
  return devices;
}

base::Result<std::vector<SupportedOutputConfig>, std::string> supported_output_configs(const OutputDevice& device) {
  PcmHandle handle;
  int code = snd_pcm_open(&handle.pcm, device.name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (code < 0) return base::unexpected(alsa_text("snd_pcm_open", code));
  HwParams hw;
  // Fills hw with everything the device can do. The test calls below do not narrow it, so one
  // space serves all the probes.
  code = snd_pcm_hw_params_any(handle.pcm, hw.params);
  if (code < 0) return base::unexpected(alsa_text("snd_pcm_hw_params_any", code));
  unsigned min_channels = 0, max_channels = 0, min_rate = 0, max_rate = 0;
  int dir = 0;
  snd_pcm_uframes_t min_buffer = 0, max_buffer = 0;
  if ((code = snd_pcm_hw_params_get_channels_min(hw.params, &min_channels)) < 0 ||
      (code = snd_pcm_hw_params_get_channels_max(hw.params, &max_channels)) < 0 ||
      (code = snd_pcm_hw_params_get_rate_min(hw.params, &min_rate, &dir)) < 0 ||
      (code = snd_pcm_hw_params_get_rate_max(hw.params, &max_rate, &dir)) < 0) {
    return base::unexpected(alsa_text("snd_pcm_hw_params", code));
  }
  // Unknown buffer limits are not an error; the entries then simply carry no range.
  std::optional<BufferSizeRange> buffer;
  if (snd_pcm_hw_params_get_buffer_size_min(hw.params, &min_buffer) >= 0 &&
      snd_pcm_hw_params_get_buffer_size_max(hw.params, &max_buffer) >= 0) {
    // ALSA's frame counts can be 64 bits wide, so larger values saturate instead of wrapping: 2^32
    // + 5 becomes 4294967295, not 5.
    auto clip = [](snd_pcm_uframes_t v) { return static_cast<std::uint32_t>(std::min<snd_pcm_uframes_t>(v, UINT32_MAX)); };
    buffer = BufferSizeRange{clip(min_buffer), clip(max_buffer)};
  }
  // Plugins such as `null` accept any channel count; list the usual ones.
  max_channels = std::min(max_channels, 32u);
  std::vector<SupportedOutputConfig> configs;
  for (SampleFormat format : kPreference) {
    // The dereference relies on kPreference leaving out I64 and U64, the two formats alsa_format
    // maps to nullopt.
    if (snd_pcm_hw_params_test_format(handle.pcm, hw.params, *alsa_format(format)) < 0) continue;
    // Entries come out by format preference first and then by rising channel count, an order
    // default_output_config depends on. A device whose minimum exceeds 32 channels yields none.
    for (unsigned channels = std::max(min_channels, 1u); channels <= max_channels; ++channels) {
      if (snd_pcm_hw_params_test_channels(handle.pcm, hw.params, channels) < 0) continue;
      configs.push_back({static_cast<std::uint16_t>(channels), min_rate, max_rate, buffer, format});
    }
  }
  return configs;
}

base::Result<StreamConfig, std::string> default_output_config(const OutputDevice& device) {
  std::vector<SupportedOutputConfig> configs = VL_TRY(supported_output_configs(device));
  if (configs.empty()) return base::unexpected(std::string("the device supports no output configuration"));
  // Stereo where it can, in the most preferred format, at 48 kHz or 44.1 kHz
  // where the range has them.
  const SupportedOutputConfig* chosen = &configs.front();
  // The list is ordered by format preference, so the first stereo entry also has the best format
  // available in stereo. Without one, the front entry stays chosen.
  for (const SupportedOutputConfig& c : configs) {
    if (c.channels == 2) {
      chosen = &c;
      break;
    }
  }
  // The maximum is the fallback when neither usual rate fits. A range of 8000 to 192000 gives
  // 48000, 44100 to 44100 gives 44100, and 8000 to 22050 gives 22050.
  std::uint32_t rate = chosen->max_sample_rate;
  for (std::uint32_t wanted : {48000u, 44100u}) {
    if (chosen->min_sample_rate <= wanted && wanted <= chosen->max_sample_rate) {
      rate = wanted;
      break;
    }
  }
  return StreamConfig{chosen->channels, rate, chosen->buffer_size, chosen->format};
}

base::Result<std::unique_ptr<OutputStream>, std::string> build_output_stream(const OutputDevice& device,
                                                                             std::uint16_t channels,
                                                                             std::uint32_t sample_rate,
                                                                             RequestedBufferSize buffer,
                                                                             SampleFormat format, DataCallback data,
                                                                             ErrorCallback error) {
  std::optional<snd_pcm_format_t> pcm_format = alsa_format(format);
  if (!pcm_format) return base::unexpected(fmt::format("sample format {} is not supported", sample_format_name(format)));
  PcmHandle handle;
  // Mode 0 opens the PCM blocking, unlike the probes: run() has no wait of its own and is paced by
  // snd_pcm_writei blocking while the device buffer is full.
  int code = snd_pcm_open(&handle.pcm, device.name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  if (code < 0) return base::unexpected(alsa_text("snd_pcm_open", code));
  HwParams hw;
  snd_pcm_uframes_t period = buffer.value_or(1024);
  snd_pcm_uframes_t total = 2 * period;
  // The space must be filled before it is narrowed, and each setter restricts what the previous
  // ones left. The chain stops at the first failure with its code kept for the message. Direction
  // 0 demands exactly the requested rate.
  if ((code = snd_pcm_hw_params_any(handle.pcm, hw.params)) < 0 ||
      (code = snd_pcm_hw_params_set_access(handle.pcm, hw.params, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (code = snd_pcm_hw_params_set_format(handle.pcm, hw.params, *pcm_format)) < 0 ||
      (code = snd_pcm_hw_params_set_channels(handle.pcm, hw.params, channels)) < 0 ||
      (code = snd_pcm_hw_params_set_rate(handle.pcm, hw.params, sample_rate, 0)) < 0) {
    return base::unexpected(alsa_text("snd_pcm_hw_params", code));
  }
  if (buffer) {
    // A fixed size must be had exactly: periods of n frames, two of them.
    if ((code = snd_pcm_hw_params_set_period_size(handle.pcm, hw.params, period, 0)) < 0 ||
        (code = snd_pcm_hw_params_set_buffer_size(handle.pcm, hw.params, total)) < 0) {
      return base::unexpected(alsa_text("fixed buffer size", code));
    }
  } else {
    // Here the sizes are only wishes, starting from 1024 and 2048 frames, and ALSA moves them to
    // the nearest values it can do. The results go unchecked because a space that cannot be
    // installed fails in the next call.
    int dir = 0;
    snd_pcm_hw_params_set_period_size_near(handle.pcm, hw.params, &period, &dir);
    snd_pcm_hw_params_set_buffer_size_near(handle.pcm, hw.params, &total);
  }
  if ((code = snd_pcm_hw_params(handle.pcm, hw.params)) < 0) return base::unexpected(alsa_text("snd_pcm_hw_params", code));
  int dir = 0;
  // Reads back the period actually granted, since the near call may have moved it; the callback's
  // sample count and the buffer both follow from it.
  snd_pcm_hw_params_get_period_size(hw.params, &period, &dir);

  // The constructor is private and open to this function as a friend, which std::make_unique is
  // not.
  std::unique_ptr<OutputStream> stream(new OutputStream());
  stream->channels_ = channels;
  stream->period_frames_ = static_cast<std::uint32_t>(period);
  stream->format_ = format;
  stream->data_ = std::move(data);
  stream->error_ = std::move(error);
  // One period in bytes: 1024 frames of stereo F32 take 1024 * 2 * 4 = 8192.
  stream->buffer_.assign(static_cast<std::size_t>(period) * channels * sample_bytes(format), 0);
  // Ownership moves last, so an exception in the steps above still closes the PCM through handle.
  stream->pcm_ = handle.release();
  return stream;
}

base::Result<void, std::string> OutputStream::play() {
  // thread_ stays joinable until the destructor joins it, so a repeated call succeeds without
  // starting a second writer.
  if (thread_.joinable()) return {};
  int code = snd_pcm_prepare(as_pcm(pcm_));
  if (code < 0) return base::unexpected(alsa_text("snd_pcm_prepare", code));
  thread_ = std::thread([this] { run(); });
  return {};
}

// Runs on the stream's thread, and so do both callbacks. Neither may destroy the stream, because
// the destructor would then join the thread it is running on.
void OutputStream::run() {
  silence_alsa_errors_on_this_thread();
  const std::size_t frame_bytes = std::size_t{channels_} * sample_bytes(format_);
  while (!stop_.load(std::memory_order_acquire)) {
    data_(buffer_.data(), std::size_t{period_frames_} * channels_);
    std::size_t written = 0;
    // A write may accept fewer frames than offered, so the loop resumes at the first unwritten
    // one. With stereo F32 and 256 frames written, the offset is 256 * 8 = 2048 bytes. Checking
    // the flag here too lets a stop take effect between partial writes.
    while (written < period_frames_ && !stop_.load(std::memory_order_acquire)) {
      snd_pcm_sframes_t n = snd_pcm_writei(as_pcm(pcm_), buffer_.data() + written * frame_bytes,
                                           period_frames_ - written);
      if (n >= 0) {
        written += static_cast<std::size_t>(n);
        continue;
      }
      if (n == -ENODEV) {
        error_({StreamErrorKind::DeviceNotAvailable, "the device is no longer available"});
        return;
      }
      // Handles underruns, suspends and interrupted calls, after which the loop retries the same
      // remaining frames without asking the callback for new data. Other codes come back negative
      // and end the thread.
      int recovered = snd_pcm_recover(as_pcm(pcm_), static_cast<int>(n), 1);
      if (recovered < 0) {
        error_({StreamErrorKind::BackendSpecific, alsa_text("snd_pcm_writei", static_cast<int>(n))});
        return;
      }
    }
  }
}

OutputStream::~OutputStream() {
  // The thread sees the flag after at most one period's write; the PCM is
  // only touched again once it has gone.
  stop_.store(true, std::memory_order_release);
  // Not joinable when play() was never called.
  if (thread_.joinable()) thread_.join();
  if (pcm_ != nullptr) {
    // Discards what is still queued instead of waiting for it to play out.
    snd_pcm_drop(as_pcm(pcm_));
    snd_pcm_close(as_pcm(pcm_));
  }
}

}  // namespace velloran::cpal
