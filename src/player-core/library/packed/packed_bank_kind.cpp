/*
 * Joins each bank's name and required preset range to its file name, digests and sizes in one
 * compile-time table, and serves rows and the bank folder to the loader.
 */
#include "player-core/library/packed/packed_bank_kind.hpp"

#include "player-core/packed_bank_constants.hpp"

namespace velloran::player {
namespace {

constexpr PackedBankFacts facts_of(std::string_view name, RequiredPresets required,
                                   const packed_constants::BankConstants& c, bool fixed_size) {
  return {name, required, c.file_name, c.packed_digest, c.soundfont_digest, c.soundfont_size, c.packed_size,
          fixed_size};
}

// Row order must follow the numeric values of PackedBankKind, because the lookup casts the kind
// straight to an index.
constexpr PackedBankFacts kFacts[3] = {
    facts_of("Bass", {0, 0, 2}, packed_constants::kBanks[0], false),
    facts_of("Drums", {128, 0, 3}, packed_constants::kBanks[1], false),
    facts_of("Guitar", {0, 0, 11}, packed_constants::kBanks[2], true),
};

}  // namespace

const PackedBankFacts& packed_bank_facts(PackedBankKind kind) { return kFacts[static_cast<std::uint8_t>(kind)]; }

std::string packed_bank_folder() { return VELLORAN_PACKED_BANK_DIR; }

}  // namespace velloran::player
