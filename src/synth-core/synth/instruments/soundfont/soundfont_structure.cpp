/*
 * Walks the RIFF chunks of a bank, then checks the sample headers against the sample data. The
 * walk goes back and forth between chunks, which steps over siblings, and visit, which enters
 * lists and notes where smpl and shdr lie. The first fault stops the work and becomes the result.
 */
#include "soundfont_structure.hpp"

#include <array>
#include <cstring>
#include <string_view>

#include <fmt/core.h>

namespace velloran::synth {
namespace {

constexpr std::size_t kHeaderBytes = 8;
constexpr std::uint16_t kRomSample = 0x8000;

struct Table {
  std::string_view tag;
  std::size_t record_bytes;
};
constexpr std::array<Table, 9> kTables{{{"phdr", 38},
                                        {"pbag", 4},
                                        {"pmod", 10},
                                        {"pgen", 4},
                                        {"inst", 22},
                                        {"ibag", 4},
                                        {"imod", 10},
                                        {"igen", 4},
                                        {"shdr", 46}}};

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Bytes outside printable ASCII become '?', so a damaged tag cannot put control characters into
// the error text.
std::string tag_text(std::span<const std::uint8_t> b, std::size_t at) {
  std::string tag;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto c = static_cast<char>(b[at + i]);
    tag.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  }
  return tag;
}

bool is(std::span<const std::uint8_t> b, std::size_t at, std::string_view tag) {
  return std::memcmp(b.data() + at, tag.data(), 4) == 0;
}

struct Span {
  std::size_t data = 0;
  std::size_t size = 0;
};

// Offsets are counted from the start of the whole bank, not from the parent chunk. If smpl or shdr
// occurs more than once, the last one noted is used.
struct Walk {
  std::span<const std::uint8_t> bytes;
  std::optional<Span> smpl;
  std::optional<Span> shdr;
  std::optional<std::string> fault;

  // The chunks of [begin, end); `list` names the LIST type they belong to.
  void chunks(std::size_t begin, std::size_t end, std::string_view list) {
    std::size_t at = begin;
    // `at` never passes `end`, so the unsigned subtraction cannot wrap. A tail of fewer than eight
    // bytes cannot hold a header and is ignored.
    while (!fault && end - at >= kHeaderBytes) {
      const std::size_t size = u32(bytes, at + 4);
      const std::size_t data = at + kHeaderBytes;
      // Compared with the room left rather than by adding first: with data at 20 and end at 100, a
      // size of 80 fits and 81 is a fault.
      if (size > end - data) {
        fault = fmt::format("chunk {} at byte {} runs past its parent", tag_text(bytes, at), at);
        return;
      }
      visit(at, data, size, list);
      // A pad byte after an odd size, where the parent has room for it.
      at = data + size + ((size & 1) != 0 && end - (data + size) >= 1 ? 1 : 0);
    }
  }

  void visit(std::size_t at, std::size_t data, std::size_t size, std::string_view list) {
    // Lists hold chunks only at the top level of the form; deeper ones are
    // left whole, which also bounds the walk's depth.
    if (list == "sfbk" && is(bytes, at, "LIST")) {
      // A list too short to hold its four-byte type is passed over without a fault.
      if (size >= 4) {
        const std::string type = tag_text(bytes, data);
        chunks(data + 4, data + size, type);
      }
      return;
    }
    if (list == "sdta" && is(bytes, at, "smpl")) smpl = Span{data, size};
    if (list != "pdta") return;
    for (const Table& table : kTables) {
      if (!is(bytes, at, table.tag)) continue;
      // For phdr, 76 bytes are two records and pass, while 80 are refused. An empty table passes
      // here.
      if (size % table.record_bytes != 0) {
        fault = fmt::format("table {} is not a whole number of {}-byte records", table.tag, table.record_bytes);
        return;
      }
      if (table.tag == "shdr") shdr = Span{data, size};
    }
  }

  // Start and end are frame offsets into smpl (two bytes a frame).
  void samples(SoundFontStructure& structure) {
    // Without even one whole header the count stays 0 and no fault is set; the bank loader turns a
    // zero count into its own error after the parse.
    if (!shdr || shdr->size < 46) return;
    // The last record is the terminal one: 138 bytes are three records, so two samples.
    const std::size_t count = shdr->size / 46 - 1;
    structure.sample_headers = count;
    const std::size_t frames = smpl ? smpl->size / 2 : 0;
    for (std::size_t i = 0; i < count && !fault; ++i) {
      const std::size_t r = shdr->data + 46 * i;
      const std::uint32_t start = u32(bytes, r + 20);
      const std::uint32_t end = u32(bytes, r + 24);
      const std::uint32_t rate = u32(bytes, r + 36);
      const std::uint16_t type = u16(bytes, r + 44);
      // ROM samples skip the range and rate checks but still count as headers.
      if ((type & kRomSample) != 0) continue;
      // `end` is exclusive, so it may equal `frames`. Without smpl, `frames` is 0 and only a
      // sample from 0 to 0 passes.
      if (start > end || end > frames) {
        fault = fmt::format("sample {} (frames {} to {}) lies outside the {} frames of sample data", i, start, end,
                            frames);
      } else if (rate > kSoundFontMaxSampleRate) {
        fault = fmt::format("sample {} declares a sample rate of {} Hz, above {} Hz", i, rate,
                            kSoundFontMaxSampleRate);
      }
    }
  }
};

}  // namespace

// Needs at least 12 bytes, the RIFF head that the walk skips. Samples are checked after the whole
// walk because shdr and smpl may come in either order.
std::optional<std::string> check_soundfont_structure(std::span<const std::uint8_t> bytes,
                                                     SoundFontStructure& structure) {
  Walk walk{bytes, {}, {}, {}};
  walk.chunks(12, bytes.size(), "sfbk");
  if (!walk.fault) walk.samples(structure);
  return walk.fault;
}

}  // namespace velloran::synth
