#pragma once

// The programs a companion product offers: for product 2 its factory sounds
// and the portable presets in its preset folder, for the others whatever
// their folders hold (read and hashed, never shown). A preset file is known
// by the SHA-256 digest of its bytes, never by its name, so a renamed file
// is still the same program and a changed one is another.
//
//   ProgramList list = list_factory_programs(2);
//   ProgramIdentitySet seen;
//   std::atomic<bool> stop{false};
//   list_companion_programs(2, seen, list, stop);

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sound-design-core/companion/companion_products.hpp"
#include "sound-design-core/programs/instrument_program_ref.hpp"

namespace velloran::sound_design {

struct InstrumentProgram {
  std::string title;
  InstrumentProgramRef reference;
  friend bool operator==(const InstrumentProgram&, const InstrumentProgram&) = default;
};

// Factory entries first (table order), then file entries (file-name order).
using ProgramList = std::vector<InstrumentProgram>;

using ProgramIdentitySet = std::set<ProgramDigest>;

// Limits of one folder walk.
inline constexpr std::size_t kMaximumDirectoryEntries = 8192;
inline constexpr std::size_t kMaximumExaminedFiles = 4096;
inline constexpr std::uint64_t kMaximumCaldreyFileBytes = 33'554'432;  // 32 MiB
inline constexpr std::uint64_t kMaximumOtherFileBytes = 524'288;       // 512 KiB
inline constexpr std::uint64_t kWalkReadBudget = 134'217'728;          // 128 MiB
inline constexpr std::size_t kMaximumProgramTitleBytes = 256;

// Product 2's 40 factory sounds by display name and id; nothing for the
// others.
ProgramList list_factory_programs(CompanionProduct product);

// The SHA-256 digest of the bytes: a preset file's identity.
ProgramDigest hash_program_file(std::span<const std::uint8_t> bytes);

// Product 2: the title of a valid portable preset, when it is non-empty
// after trimming, at most 256 bytes and free of control characters. Other
// products: nothing.
std::optional<std::string> read_companion_preset_title(CompanionProduct product,
                                                       std::span<const std::uint8_t> bytes);

// Calls visit(bytes, identity) for each readable preset file of the
// product's folder whose identity `seen` did not hold yet (and adds it),
// in file-name order, within the walk's limits; visit returns false to end
// the walk. Symbolic links, special files and files that change while they
// are read are passed over. Files are opened without following links and
// without blocking, and checked again on the open descriptor.
void walk_companion_files(
    CompanionProduct product, ProgramIdentitySet& seen,
    const std::function<bool(std::span<const std::uint8_t> bytes, const ProgramDigest& identity)>& visit);

// Appends the product's file entries that have a title. Ends at once, with
// what it appended so far, when `stop` is found set (it is looked at after
// each file with new contents).
void list_companion_programs(CompanionProduct product, ProgramIdentitySet& seen, ProgramList& programs,
                             const std::atomic<bool>& stop);

}  // namespace velloran::sound_design
