#pragma once

// The asset bank records in the patch document. Each reads in the object or
// the positional form; a SampleSpec array may end after `pcm`. Readers work on
// a document (JsonReader) or on a value taken in whole (ValueReader).

#include "base/json/json_reader.hpp"
#include "base/json/json_value.hpp"
#include "base/json/json_writer.hpp"
#include "base/result.hpp"
#include "synth-core/synth/modular/patch/asset_banks.hpp"

namespace velloran::synth {

template <class Reader>
base::Result<WavetableSpec, base::json::JsonError> read_wavetable_spec(Reader& r);
template <class Reader>
base::Result<SpectralPartial, base::json::JsonError> read_spectral_partial(Reader& r);
template <class Reader>
base::Result<SpectrumSpec, base::json::JsonError> read_spectrum_spec(Reader& r);
template <class Reader>
base::Result<SampleSpec, base::json::JsonError> read_sample_spec(Reader& r);

extern template base::Result<WavetableSpec, base::json::JsonError> read_wavetable_spec(base::json::JsonReader&);
extern template base::Result<WavetableSpec, base::json::JsonError> read_wavetable_spec(base::json::ValueReader&);
extern template base::Result<SpectralPartial, base::json::JsonError> read_spectral_partial(base::json::JsonReader&);
extern template base::Result<SpectralPartial, base::json::JsonError> read_spectral_partial(base::json::ValueReader&);
extern template base::Result<SpectrumSpec, base::json::JsonError> read_spectrum_spec(base::json::JsonReader&);
extern template base::Result<SpectrumSpec, base::json::JsonError> read_spectrum_spec(base::json::ValueReader&);
extern template base::Result<SampleSpec, base::json::JsonError> read_sample_spec(base::json::JsonReader&);
extern template base::Result<SampleSpec, base::json::JsonError> read_sample_spec(base::json::ValueReader&);

void write_wavetable_spec(base::json::JsonWriter& w, const WavetableSpec& spec);
void write_spectral_partial(base::json::JsonWriter& w, const SpectralPartial& partial);
void write_spectrum_spec(base::json::JsonWriter& w, const SpectrumSpec& spec);
// `reduction` is written only when it is "balanced_f64".
void write_sample_spec(base::json::JsonWriter& w, const SampleSpec& spec);

}  // namespace velloran::synth
