// A node's kind and the asset banks of a patch come from documents the user
// opens: any bytes must give a record or an error text. A record read must
// be written and read back as the same record, and the bank checks must
// answer for whatever was read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/json/json_record.hpp"
#include "synth-core/synth/modular/compile/asset_claims.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/patch/asset_banks_json.hpp"
#include "synth-core/synth/modular/patch/node_kind_json.hpp"
#include "require.hpp"

namespace {

using namespace velloran;
namespace json = base::json;

using velloran::fuzz::require;

// Reads the text as one record type. A refusal must carry a text; an accepted record is written,
// and the writer's own output is read again. The comparison is between the two records and not
// between the two texts, so white space in the input may differ from what the writer gives.
template <class T, class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
  const auto first = json::read_document(text, read);
  if (!first) {
    require(!first.error().display().empty());
    return;
  }
  std::string out;
  json::JsonWriter w(out);
  write(w, *first);
  const auto again = json::read_document(out, read);
  require(again.has_value() && *again == *first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The same bytes go to each reader below in turn. A refusal here has its text checked but does
  // not end the run, because bytes that are no node kind may still be a bank record or a list of
  // them.
  const auto kind = json::read_document(text, [](json::JsonReader& r) { return synth::read_node_kind(r); });
  if (kind) {
    std::string out;
    json::JsonWriter w(out);
    synth::write_node_kind(w, *kind);
    const auto again = json::read_document(out, [](json::JsonReader& r) { return synth::read_node_kind(r); });
    require(again.has_value() && *again == *kind);
    // Every shape a document can hold answers the catalogue.
    const auto list = synth::list_node_parameters(*kind);
    // The slot found for an identity must be the entry's own place in the list. This also shows
    // that the identities of one kind are distinct: if entries 2 and 5 shared one, the lookup
    // could not answer both 2 and 5.
    for (std::size_t i = 0; i < list.size(); ++i) {
      require(synth::find_parameter_slot(*kind, list[i].identity) == i);
    }
  } else {
    require(!kind.error().display().empty());
  }

  round_trip<synth::WavetableSpec>(
      text, [](json::JsonReader& r) { return synth::read_wavetable_spec(r); }, synth::write_wavetable_spec);
  round_trip<synth::SpectrumSpec>(
      text, [](json::JsonReader& r) { return synth::read_spectrum_spec(r); }, synth::write_spectrum_spec);
  round_trip<synth::SampleSpec>(
      text, [](json::JsonReader& r) { return synth::read_sample_spec(r); }, synth::write_sample_spec);

  // A list of any one bank kind goes through the claims.
  const auto tables = json::read_document(text, [](json::JsonReader& r) -> base::Result<std::vector<synth::WavetableSpec>, json::JsonError> {
    std::vector<synth::WavetableSpec> specs;
    // The inner lambda adds one element at a time and VL_TRY leaves with the first error, so one
    // bad element refuses the whole list and the claims below see complete lists.
    VL_TRY(json::read_sequence(r, [&](json::JsonReader& er) -> base::Result<void, json::JsonError> {
      specs.push_back(VL_TRY(synth::read_wavetable_spec(er)));
      return {};
    }));
    return specs;
  });
  // The claims may refuse specs that each read well, so either answer passes as long as a refusal
  // has a text. The other two banks are empty, which leaves the tables alone to be judged.
  if (tables) {
    const auto claims = synth::plan_asset_claims(*tables, {}, {});
    require(claims.has_value() || !claims.error().display().empty());
  }
  const auto samples = json::read_document(text, [](json::JsonReader& r) -> base::Result<std::vector<synth::SampleSpec>, json::JsonError> {
    std::vector<synth::SampleSpec> specs;
    VL_TRY(json::read_sequence(r, [&](json::JsonReader& er) -> base::Result<void, json::JsonError> {
      specs.push_back(VL_TRY(synth::read_sample_spec(er)));
      return {};
    }));
    return specs;
  });
  if (samples) {
    // The arguments are tables, spectra and samples in that order, so the samples go third
    // although they are read before the spectra.
    const auto claims = synth::plan_asset_claims({}, {}, *samples);
    require(claims.has_value() || !claims.error().display().empty());
  }
  const auto spectra = json::read_document(text, [](json::JsonReader& r) -> base::Result<std::vector<synth::SpectrumSpec>, json::JsonError> {
    std::vector<synth::SpectrumSpec> specs;
    VL_TRY(json::read_sequence(r, [&](json::JsonReader& er) -> base::Result<void, json::JsonError> {
      specs.push_back(VL_TRY(synth::read_spectrum_spec(er)));
      return {};
    }));
    return specs;
  });
  if (spectra) {
    const auto claims = synth::plan_asset_claims({}, *spectra, {});
    require(claims.has_value() || !claims.error().display().empty());
  }
  return 0;
}
