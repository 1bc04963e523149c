#pragma once

// The recorded banks the bass, drum and guitar parts play: each kind is
// unpacked, proven and loaded at most once per process, and every later
// request gets the same outcome (the same bank, or the same message).

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"
#include "player-core/library/packed/packed_bank_kind.hpp"
#include "synth-core/synth/instruments/soundfont/soundfont_bank.hpp"

namespace velloran::player {

using PackedBankResult = base::Result<synth::SoundFontBankHandle, std::string>;

// The shared bank of a kind, loaded on first use from this build's folder;
// concurrent first callers wait for the one that loads it.
PackedBankResult packed_bank(PackedBankKind kind);

// Unpacks and loads the packed bytes of a kind, and checks that the presets
// its parts play are there.
PackedBankResult load_packed_bank(PackedBankKind kind, std::span<const std::uint8_t> packed);
PackedBankResult load_packed_bank(const PackedBankFacts& facts, std::span<const std::uint8_t> packed);

// Reads the kind's file from `folder` and loads it; a file that cannot be
// read gives "Recordings unavailable for {}".
PackedBankResult open_packed_bank(const PackedBankFacts& facts, const std::string& folder);

}  // namespace velloran::player
