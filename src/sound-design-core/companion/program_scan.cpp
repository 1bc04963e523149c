/*
 * Runs the program listing on a worker thread while callers already show the factory entries. The
 * worker shares a stop flag and a result cell with its ProgramScan; once the cell is filled,
 * shown_programs switches to the complete list. Assigning over or destroying a scan sets the flag
 * and joins the thread first.
 */
#include "sound-design-core/companion/program_scan.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace velloran::sound_design {

namespace {

void name_scan_thread(std::thread& thread) {
  // The kernel keeps 15 bytes of a thread name.
  if (pthread_setname_np(thread.native_handle(), "local-instrument-programs") != 0) {
    pthread_setname_np(thread.native_handle(), "local-instrumen");
  }
}

void scan(CompanionProduct product, const std::shared_ptr<std::atomic<bool>>& stop,
          const std::shared_ptr<ProgramResultCell>& result) {
  // A failure inside the walk (storage exhausted) ends the scan with no
  // result; readers keep showing the factory entries.
  try {
    ProgramList list = list_factory_programs(product);
    ProgramIdentitySet seen;
    list_companion_programs(product, seen, list, *stop);
    result->set(std::move(list));
  } catch (...) {
  }
}

}  // namespace

void ProgramResultCell::set(ProgramList list) {
  // The first caller claims the cell and later lists are dropped, so list_ is never rewritten
  // under a reader.
  if (claimed_.exchange(true, std::memory_order_acq_rel)) return;
  list_ = std::move(list);
  // Stored after list_ with release order, so a reader that acquires ready_ also sees the finished
  // list.
  ready_.store(true, std::memory_order_release);
}

ProgramScan& ProgramScan::operator=(ProgramScan&& other) noexcept {
  if (this != &other) {
    stop_program_scan_worker(*this);
    programs = std::move(other.programs);
    result = std::move(other.result);
    stop = std::move(other.stop);
    worker = std::move(other.worker);
    // A moved-from optional stays engaged, so it is cleared explicitly.
    other.worker.reset();
  }
  return *this;
}

ProgramScan::~ProgramScan() { stop_program_scan_worker(*this); }

ProgramScan start_program_scan_worker(CompanionProduct product) {
  ProgramScan scan;
  scan.programs = std::make_shared<const ProgramList>(list_factory_programs(product));
  scan.result = std::make_shared<ProgramResultCell>();
  scan.stop = std::make_shared<std::atomic<bool>>(false);
  try {
    // The lambda holds its own shared pointers and no reference to scan, so the ProgramScan can be
    // moved while the thread runs.
    scan.worker.emplace(
        [product, stop = scan.stop, result = scan.result] { sound_design::scan(product, stop, result); });
    name_scan_thread(*scan.worker);
  } catch (const std::system_error&) {
    // If no thread can be started, the scan still serves its factory list.
    scan.worker.reset();
  }
  return scan;
}

void stop_program_scan_worker(ProgramScan& scan) {
  if (scan.stop) scan.stop->store(true, std::memory_order_release);
  // Taking the worker out makes a second call harmless: it finds nothing to join.
  std::optional<std::thread> worker = std::move(scan.worker);
  scan.worker.reset();
  if (worker && worker->joinable()) worker->join();
}

const ProgramList& shown_programs(const ProgramScan& scan) {
  static const ProgramList kNothing;
  if (scan.result) {
    if (const ProgramList* list = scan.result->get()) return *list;
  }
  return scan.programs ? *scan.programs : kNothing;
}

}  // namespace velloran::sound_design
