/*
 * Writes a SoundFont bank from the inside out: the put helpers append little-endian fields to byte
 * vectors, chunk and list wrap those with a tag and size, and build_small_bank nests the three
 * lists in a RIFF chunk. Sizes are taken from finished data, so a chunk's contents must be
 * complete before it is wrapped. The pdta tables refer to each other by index, so adding a record
 * to one means adjusting the terminal record of the table that points into it. find_chunk_header
 * walks the same layout to locate a chunk.
 */
#include "support/soundfont_banks.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace velloran::synth::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first; bits above 16 are dropped, so 0x1234 is stored as 34 12.
void put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFFu);
  put16(out, v >> 16);
}
// Appends by resize and copy: GCC 12 at -O3 misreads vector::insert of a
// few bytes as an overflow.
void append(Bytes& out, const void* data, std::size_t size) {
  // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (size == 0) return;
  const std::size_t at = out.size();
  out.resize(at + size);
  std::memcpy(out.data() + at, data, size);
}
void append(Bytes& out, const Bytes& data) { append(out, data.data(), data.size()); }
void put_tag(Bytes& out, const char* tag) { append(out, tag, 4); }
void put_name(Bytes& out, const char* name) {
  char field[20] = {};
  // Copies at most 19 characters into the zeroed field, so a longer name is cut and the last byte
  // stays zero.
  std::strncpy(field, name, sizeof field - 1);
  append(out, field, sizeof field);
}

// No pad byte is added here, so callers pass data of even length to keep the next chunk on an even
// offset.
Bytes chunk(const char* tag, const Bytes& data) {
  Bytes out;
  put_tag(out, tag);
  put32(out, static_cast<std::uint32_t>(data.size()));
  append(out, data);
  return out;
}

Bytes list(const char* type, const std::vector<Bytes>& chunks) {
  Bytes data;
  put_tag(data, type);
  for (const Bytes& c : chunks) append(data, c);
  return chunk("LIST", data);
}

constexpr std::uint32_t kSampleFrames = 64;
constexpr std::uint32_t kSampleGap = 46;

}  // namespace

std::vector<std::uint8_t> read_installed_bank() {
  std::ifstream in(kInstalledBankPath, std::ios::binary);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> build_small_bank(const SmallBankShape& shape) {
  Bytes ifil;
  put16(ifil, 2);
  put16(ifil, 1);
  const char engine[] = "EMU8000";
  Bytes isng(engine, engine + sizeof engine);
  const char title[] = "Small bank";
  Bytes inam(title, title + sizeof title);
  // The title and its terminating zero take 11 bytes, so one more makes 12; the engine name with
  // its zero is already 8.
  if (inam.size() % 2 != 0) inam.push_back(0);
  const Bytes info = list("INFO", {chunk("ifil", ifil), chunk("isng", isng), chunk("INAM", inam)});

  Bytes smpl;
  for (std::size_t s = 0; s < shape.samples; ++s) {
    // One square wave per sample: 32 frames at 8000, then 32 at 57536, which is -8000 as a signed
    // 16-bit value.
    for (std::uint32_t i = 0; i < kSampleFrames; ++i) put16(smpl, i < kSampleFrames / 2 ? 8000u : 0x10000u - 8000u);
    for (std::uint32_t i = 0; i < kSampleGap; ++i) put16(smpl, 0);
  }
  const Bytes sdta = list("sdta", {chunk("smpl", smpl)});

  const std::uint32_t presets = shape.preset ? 1 : 0;
  Bytes phdr;
  if (presets != 0) {
    put_name(phdr, "Square");
    put16(phdr, 0);  // preset number
    put16(phdr, 0);  // bank
    put16(phdr, 0);  // first bag
    put32(phdr, 0);
    put32(phdr, 0);
    put32(phdr, 0);
  }
  put_name(phdr, "EOP");
  put16(phdr, 0);
  put16(phdr, 0);
  // The terminal record holds the index one past the last preset bag: 1 with a preset, 0 without.
  put16(phdr, presets);
  put32(phdr, 0);
  put32(phdr, 0);
  put32(phdr, 0);

  Bytes pbag;
  if (presets != 0) {
    put16(pbag, 0);
    put16(pbag, 0);
  }
  put16(pbag, presets);  // terminal: one generator per preset bag
  put16(pbag, 0);
  Bytes pmod(10, 0);
  Bytes pgen;
  if (presets != 0) {
    put16(pgen, 41);  // instrument
    put16(pgen, 0);
  }
  put16(pgen, 0);
  put16(pgen, 0);

  Bytes inst;
  const std::uint32_t instruments = shape.samples != 0 ? 1 : 0;
  if (instruments != 0) {
    put_name(inst, "Square");
    put16(inst, 0);
  }
  put_name(inst, "EOI");
  put16(inst, instruments);
  Bytes ibag;
  if (instruments != 0) {
    put16(ibag, 0);
    put16(ibag, 0);
  }
  // The instrument's single bag owns the two generators written to igen below, so the terminal
  // index is 2, or 0 without an instrument. It must change along with that list.
  put16(ibag, instruments * 2);
  put16(ibag, 0);
  Bytes imod(10, 0);
  Bytes igen;
  if (instruments != 0) {
    put16(igen, 54);  // sample modes: loop
    put16(igen, 1);
    put16(igen, 53);  // sample 0
    put16(igen, 0);
  }
  put16(igen, 0);
  put16(igen, 0);

  Bytes shdr;
  for (std::size_t s = 0; s < shape.samples; ++s) {
    // A sample occupies 110 frames, 64 of wave and 46 of silence, so sample 1 starts at 110, ends
    // at 174 and loops from 118 to 166.
    const auto start = static_cast<std::uint32_t>(s * (kSampleFrames + kSampleGap));
    put_name(shdr, "Square");
    put32(shdr, start);
    put32(shdr, start + kSampleFrames);
    put32(shdr, start + 8);
    put32(shdr, start + kSampleFrames - 8);
    put32(shdr, 48000);
    shdr.push_back(60);  // original key
    shdr.push_back(0);
    put16(shdr, 0);
    put16(shdr, 1);  // mono
  }
  put_name(shdr, "EOS");
  // The zero fields bring the terminal record to the same 46 bytes as the others: 20 for the name,
  // 20 here and 6 below.
  for (int i = 0; i < 5; ++i) put32(shdr, 0);
  shdr.push_back(0);
  shdr.push_back(0);
  put16(shdr, 0);
  put16(shdr, 0);

  const Bytes pdta = list("pdta", {chunk("phdr", phdr), chunk("pbag", pbag), chunk("pmod", pmod),
                                   chunk("pgen", pgen), chunk("inst", inst), chunk("ibag", ibag),
                                   chunk("imod", imod), chunk("igen", igen), chunk("shdr", shdr)});
  Bytes body;
  put_tag(body, "sfbk");
  append(body, info);
  append(body, sdta);
  append(body, pdta);
  return chunk("RIFF", body);
}

std::size_t find_chunk_header(const std::vector<std::uint8_t>& bank, const std::string& tag) {
  auto read32 = [&](std::size_t at) {
    return static_cast<std::size_t>(bank[at]) | static_cast<std::size_t>(bank[at + 1]) << 8 |
           static_cast<std::size_t>(bank[at + 2]) << 16 | static_cast<std::size_t>(bank[at + 3]) << 24;
  };
  // Skips the RIFF tag, size and form type to land on the first list.
  std::size_t at = 12;
  while (at + 8 <= bank.size()) {
    if (std::memcmp(bank.data() + at, tag.data(), 4) == 0) return at;
    const bool is_list = std::memcmp(bank.data() + at, "LIST", 4) == 0;
    // For a list only its 12-byte header is skipped, so the walk goes on with the chunks inside
    // it; other chunks are passed whole.
    at += is_list ? 12 : 8 + read32(at + 4);
  }
  return std::numeric_limits<std::size_t>::max();
}

}  // namespace velloran::synth::test
