#pragma once

// The sound source of a part: the part's own instrument, a factory sound
// by id, or one of the user's preset files by the SHA-256 digest of its
// contents (never by file name, so a renamed file is still found).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace velloran::sound_design {

using ProgramDigest = std::array<std::uint8_t, 32>;

struct InstrumentProgramRef {
  struct Direct {
    friend bool operator==(const Direct&, const Direct&) = default;
  };
  struct Factory {
    std::string id;
    friend bool operator==(const Factory&, const Factory&) = default;
  };
  struct User {
    ProgramDigest digest{};
    friend bool operator==(const User&, const User&) = default;
  };

  // Tags 0, 1, 2 in this order.
  using Value = std::variant<Direct, Factory, User>;
  Value value{Direct{}};

  static InstrumentProgramRef direct() { return {Direct{}}; }
  static InstrumentProgramRef factory(std::string id) { return {Factory{std::move(id)}}; }
  static InstrumentProgramRef user(const ProgramDigest& digest) { return {User{digest}}; }

  std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index()); }
  bool is_direct() const { return std::holds_alternative<Direct>(value); }
  const Factory* as_factory() const { return std::get_if<Factory>(&value); }
  const User* as_user() const { return std::get_if<User>(&value); }

  friend bool operator==(const InstrumentProgramRef&, const InstrumentProgramRef&) = default;
};

// Whether a reference's form is acceptable: a factory id of 1..=128 bytes
// without control characters (below U+0020 or U+007F..=U+009F); direct and
// user references always are.
bool is_valid_program_name(const InstrumentProgramRef& reference);

// The control-character rule of program names and plug-in texts: true when
// `text` holds a character below U+0020 or in U+007F..=U+009F.
bool has_control_character(std::string_view text);

}  // namespace velloran::sound_design
