/*
 * Plans, converts, filters and copies the storage of a ParameterValues.
 * plan_parameter_storage_layout records the form and entry count, and
 * check_parameter_storage_layout copies a map only if it still fits such a plan. The operations
 * keep entries in their existing order, which leaves them sorted by identity, and keep the form in
 * step with the vector that is filled.
 */
#include "synth-core/synth/modular/patch/parameters/parameter_storage.hpp"

#include <vector>

#include "base/result.hpp"
#include "synth-core/synth/modular/parameter/parameter_id.hpp"

namespace velloran::synth {

struct ParameterStorageAccess {
  static std::vector<ParameterValues::Entry32>& narrow(ParameterValues& v) { return v.narrow_; }
  static std::vector<ParameterValues::Entry64>& wide(ParameterValues& v) { return v.wide_; }
  // Changes the flag alone; the caller must fill the matching vector and empty the other.
  static void set_form(ParameterValues& v, ParameterValues::Form form) { v.form_ = form; }
};

namespace {

using Access = ParameterStorageAccess;

// Besides Retrigger, the test takes a closed range of codes, so a family numbered between the two
// ends is kept as well.
bool is_partial_envelope_entry(ParameterId id) {
  const std::uint8_t code = id.code();
  return code == static_cast<std::uint8_t>(FixedParameter::Retrigger) ||
         (code >= static_cast<std::uint8_t>(ParameterFamily::PartialEnvelopeAmount) &&
          code <= static_cast<std::uint8_t>(ParameterFamily::PartialEnvelopeRetrigger));
}

template <class Entry>
void retain_in_order(std::vector<Entry>& entries) {
  std::size_t kept = 0;
  for (const Entry& entry : entries) {
    // Compacts in place: kept never runs ahead of the entry being read, so nothing unread is
    // overwritten. Keeping entries 1 and 3 of 4 moves them to slots 0 and 1, and the last two
    // slots are erased.
    if (is_partial_envelope_entry(entry.id)) entries[kept++] = entry;
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
}

template <class Entry>
std::vector<Entry> exact_copy(std::span<const Entry> source, std::size_t count) {
  std::vector<Entry> copy;
  copy.reserve(count);
  copy.assign(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(count));
  return copy;
}

}  // namespace

ParameterLayoutPlan plan_parameter_storage_layout(const ParameterValues& values) {
  const std::size_t count = values.size();
  // The shifts give 16 per wide entry and 8 per narrow one, so 3 entries make 48 or 24.
  return {values.is_binary64(), count, static_cast<std::uint64_t>(count) << (values.is_binary64() ? 4 : 3)};
}

void set_parameter_storage_mode(ParameterValues& values, ParameterValues::Form form) {
  if (values.form() == form) return;
  if (form == ParameterValues::Form::Binary64) {
    std::vector<ParameterValues::Entry64> wide;
    wide.reserve(values.size());
    for (const auto& e : values.binary32_entries()) wide.push_back({e.id, static_cast<double>(e.value)});
    Access::wide(values) = std::move(wide);
    Access::narrow(values) = {};
  } else {
    std::vector<ParameterValues::Entry32> narrow;
    narrow.reserve(values.size());
    // Narrowing rounds to float, so going wide again does not bring the lost digits back.
    for (const auto& e : values.binary64_entries()) narrow.push_back({e.id, static_cast<float>(e.value)});
    Access::narrow(values) = std::move(narrow);
    Access::wide(values) = {};
  }
  Access::set_form(values, form);
}

void retain_partial_envelope_parameters(ParameterValues& values) {
  if (values.is_binary64()) {
    retain_in_order(Access::wide(values));
  } else {
    retain_in_order(Access::narrow(values));
  }
}

ParameterValues check_parameter_storage_layout(const ParameterValues& values, const ParameterLayoutPlan& plan) {
  if (plan.binary64 != values.is_binary64()) {
    base::panic("authored parameter domain must match planned layout");
  }
  if (plan.count != values.size()) base::panic("authored parameter layout must match its source");
  ParameterValues copy;
  if (values.is_binary64()) {
    Access::set_form(copy, ParameterValues::Form::Binary64);
    Access::wide(copy) = exact_copy(values.binary64_entries(), plan.count);
  } else {
    // A new ParameterValues is already narrow, so this branch leaves the form alone.
    Access::narrow(copy) = exact_copy(values.binary32_entries(), plan.count);
  }
  return copy;
}

}  // namespace velloran::synth
