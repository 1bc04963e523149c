#pragma once

// The recorded banks the bass, drum and guitar parts play, and what proves
// that a bank's data is this build's own.

#include <cstdint>
#include <string>
#include <string_view>

namespace velloran::player {

enum class PackedBankKind : std::uint8_t { Bass = 0, Drums = 1, Guitar = 2 };

struct RequiredPresets {
  int bank = 0;
  int first_program = 0;
  int last_program = 0;
};

struct PackedBankFacts {
  std::string_view name;  // as messages name the bank
  RequiredPresets required;
  std::string_view file_name;
  std::string_view packed_digest;
  std::string_view soundfont_digest;
  std::uint32_t soundfont_size = 0;
  std::uint32_t packed_size = 0;
  // Only the guitar bank must have exactly packed_size bytes.
  bool fixed_packed_size = false;
};

const PackedBankFacts& packed_bank_facts(PackedBankKind kind);

// Where this build keeps the packed bank files.
std::string packed_bank_folder();

}  // namespace velloran::player
