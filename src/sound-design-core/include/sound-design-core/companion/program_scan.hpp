#pragma once

// One background listing of a companion product's programs for the sound
// panel: the factory entries at once, the complete list once the thread
// "local-instrument-programs" has walked the preset folder.
//
//   ProgramScan scan = start_program_scan_worker(2);
//   const ProgramList& shown = shown_programs(scan);   // every frame
//   // dropping the scan stops and joins its thread

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "sound-design-core/companion/program_listing.hpp"

namespace velloran::sound_design {

// Written once by the worker, read by anyone at any time.
class ProgramResultCell {
 public:
  // The list, once written.
  const ProgramList* get() const { return ready_.load(std::memory_order_acquire) ? &list_ : nullptr; }
  // Only the first call stores; later ones are ignored.
  void set(ProgramList list);

 private:
  std::atomic<bool> claimed_{false};
  std::atomic<bool> ready_{false};
  ProgramList list_;
};

struct ProgramScan {
  std::shared_ptr<const ProgramList> programs;
  std::shared_ptr<ProgramResultCell> result;
  std::shared_ptr<std::atomic<bool>> stop;
  // None when the thread could not be started.
  std::optional<std::thread> worker;

  ProgramScan() = default;
  ProgramScan(ProgramScan&&) = default;
  ProgramScan& operator=(ProgramScan&& other) noexcept;
  ProgramScan(const ProgramScan&) = delete;
  ProgramScan& operator=(const ProgramScan&) = delete;
  // Stops and joins the worker first.
  ~ProgramScan();
};

ProgramScan start_program_scan_worker(CompanionProduct product);
// Sets the stop flag and joins the worker, if there is one. The worker ends
// after its next file with new contents, or when its walk is over.
void stop_program_scan_worker(ProgramScan& scan);
// `result` once it holds a list, `programs` until then.
const ProgramList& shown_programs(const ProgramScan& scan);

}  // namespace velloran::sound_design
