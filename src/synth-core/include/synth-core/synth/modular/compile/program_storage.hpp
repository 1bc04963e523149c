#pragma once

// The compiler's last stage: every list of the Program layout is copied into
// storage of exactly its planned length (one allocation per non-empty list,
// none for an empty one), the Program record itself is one more block, and
// the reservation taken for all of it from the synthesis budget stays in
// the Program, split into the record's and the arrays' shares, until its
// last holder drops it.

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"
#include "synth-core/synth/modular/compile/program.hpp"

namespace velloran::synth {

// The first `count` elements of `source`, in a list of exactly that
// capacity; a shorter source is a broken invariant.
template <class T>
std::vector<T> copy_planned_list(std::size_t count, const std::vector<T>& source);

// An owned copy of exactly the text's bytes; a text that is not valid UTF-8
// stops the program with "copying a borrowed str preserves UTF-8".
std::string copy_borrowed_text(const std::string& text);

std::vector<CompiledNode> copy_executable_nodes(std::size_t count, const std::vector<CompiledNode>& nodes);
ModulationPlan copy_modulation_plan(const ModulationPlan& plan);
std::vector<CompiledMacro> copy_executable_macros(std::size_t count, const std::vector<CompiledMacro>& macros);
TimingPlan copy_transport_timing(const TimingPlan& timing);
Patch copy_document(const Patch& patch);
// One more reference to each of the first `count` entries, in a list of
// exactly that capacity (an absent entry stays absent).
template <class T>
std::vector<T> share_prepared_assets(std::size_t count, const std::vector<T>& prepared);

// The prepared assets must hold one entry per bank of the document (a
// broken compiler invariant otherwise). With a reservation it must equal the layout's complete total (a broken
// compiler invariant otherwise); one too small for the record share is
// released and refused with "synthesis storage does not match a valid
// construction shape".
base::Result<SharedProgram, SynthError> reserve_program_storage(ProgramLayout layout,
                                                                std::optional<dsp::Reservation> reservation,
                                                                PreparedSources prepared = {});

template <class T>
std::vector<T> copy_planned_list(std::size_t count, const std::vector<T>& source) {
  if (source.size() < count) base::panic("planned list copy within its source");
  std::vector<T> copy;
  copy.reserve(count);
  copy.insert(copy.end(), source.begin(), source.begin() + static_cast<std::ptrdiff_t>(count));
  return copy;
}

template <class T>
std::vector<T> share_prepared_assets(std::size_t count, const std::vector<T>& prepared) {
  if (prepared.size() < count) base::panic("shared prepared asset");
  std::vector<T> shared;
  shared.reserve(count);
  for (std::size_t i = 0; i < count; ++i) shared.push_back(prepared[i]);
  return shared;
}

}  // namespace velloran::synth
