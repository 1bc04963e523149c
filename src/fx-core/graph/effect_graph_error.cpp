/*
 * Turns an effect graph error into text by visiting the variant it holds. Formatting appends to a
 * string the caller owns, and display wraps that for callers who want a fresh one.
 */
#include "fx-core/graph/effect_graph_error.hpp"

namespace velloran::fx {

namespace {

// Must accept each alternative of the variant, or std::visit does not compile. The operators are
// const yet can append, since out is a reference.
struct Formatter {
  std::string& out;
  void operator()(const EffectGraphError::Storage& e) const {
    // Wrapped as a memory error so that both kinds share one formatter.
    out += format_synthesis_memory_error(dsp::SynthesisMemoryError::storage(e.error));
  }
  void operator()(const EffectGraphError::Memory& e) const { out += format_synthesis_memory_error(e.error); }
  void operator()(const EffectGraphError::Invalid& e) const {
    out += "invalid effect graph: ";
    out += e.message;
  }
  void operator()(const EffectGraphError::LimitExceeded&) const {
    out += "effect graph exceeds its document/node/connection/history limit";
  }
  void operator()(const EffectGraphError::UnsupportedSchema&) const { out += "unsupported effect graph schema"; }
  void operator()(const EffectGraphError::InvalidSampleRate&) const {
    out += "effect graph sample rate must be finite8..=384kHz";
  }
  void operator()(const EffectGraphError::UnequalStereoLengths&) const {
    out += "effect block has unequal stereo lengths";
  }
};

}  // namespace

void format_effect_graph_error(const EffectGraphError& error, std::string& out) {
  std::visit(Formatter{out}, error.value);
}

std::string EffectGraphError::display() const {
  std::string text;
  format_effect_graph_error(*this, text);
  return text;
}

EffectGraphError invalid_effect_graph(std::string_view message) {
  return EffectGraphError::invalid(std::string(message));
}

}  // namespace velloran::fx
