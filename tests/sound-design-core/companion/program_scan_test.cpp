/*
 * Runs the background scan that lists a product's programs and checks what its handle shows
 * before, during and after the walk. Starting a scan fills the factory entries at once, while the
 * worker later stores the longer list in a shared result cell that is written once. Stopping a
 * scan joins the worker, so the result can be read without waiting afterwards. The expected lists
 * come from the same listing calls made on the test's own thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "companion/scratch_folders.hpp"
#include "sound-design-core/companion/program_scan.hpp"

namespace velloran::sound_design {
namespace {

using test::preset_titled;

class ProgramScans : public test::ScratchFolders {
 protected:
  void write_numbered(int count) {
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "p%04d.kxpreset", i);
      write(2, name, preset_titled("Program " + std::to_string(i)));
    }
  }

  // The reference list: factory entries come first and the walk appends to them. The stop flag
  // stays false, so the walk runs to its end.
  static ProgramList full_list() {
    ProgramList list = list_factory_programs(2);
    ProgramIdentitySet seen;
    std::atomic<bool> stop{false};
    list_companion_programs(2, seen, list, stop);
    return list;
  }
};

TEST_F(ProgramScans, FinishedScanHoldsFactoryThenFileEntries) {
  write_numbered(3);
  ProgramScan scan = start_program_scan_worker(2);
  ASSERT_TRUE(scan.worker.has_value());
  EXPECT_EQ(*scan.programs, list_factory_programs(2));
  // Joining lets the walk end by itself when it is done before the stop is
  // seen; wait for the result first so that the list is complete.
  for (int i = 0; i < 2000 && scan.result->get() == nullptr; ++i) {
    // At most 2000 waits of 5 ms, so a worker that stores no result fails the test after about ten
    // seconds instead of hanging it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(scan.result->get(), nullptr);
  EXPECT_EQ(shown_programs(scan), full_list());
  EXPECT_EQ(shown_programs(scan).size(), list_factory_programs(2).size() + 3);
  stop_program_scan_worker(scan);
  EXPECT_FALSE(scan.worker.has_value());
  EXPECT_EQ(*scan.programs, list_factory_programs(2));
}

TEST_F(ProgramScans, StoppedScanKeepsAPrefixOfTheFullList) {
  write_numbered(400);
  const ProgramList full = full_list();
  ProgramScan scan = start_program_scan_worker(2);
  stop_program_scan_worker(scan);
  const ProgramList* result = scan.result->get();
  ASSERT_NE(result, nullptr);  // a stop still stores what was listed
  ASSERT_GE(result->size(), list_factory_programs(2).size());
  // Must hold before std::equal runs, since that call takes no end for the full list and would
  // read past it if the result were longer.
  ASSERT_LE(result->size(), full.size());
  EXPECT_TRUE(std::equal(result->begin(), result->end(), full.begin()));
  EXPECT_EQ(&shown_programs(scan), result);
}

TEST_F(ProgramScans, OtherProductsShowNothing) {
  write(0, "a.qnpreset.json", preset_titled("Quillfen preset"));
  ProgramScan scan = start_program_scan_worker(0);
  stop_program_scan_worker(scan);
  EXPECT_TRUE(scan.programs->empty());
  ASSERT_NE(scan.result->get(), nullptr);
  EXPECT_TRUE(scan.result->get()->empty());
}

TEST_F(ProgramScans, DroppingTheHandleJoinsTheWorker) {
  write_numbered(50);
  // A weak reference does not keep the cell alive, so it expires only once both the handle and the
  // worker have let go.
  std::weak_ptr<ProgramResultCell> cell;
  {
    ProgramScan scan = start_program_scan_worker(2);
    cell = scan.result;
  }
  // The worker's own references went with it: nothing outlives the handle.
  EXPECT_TRUE(cell.expired());
}

TEST(ProgramResultCells, WrittenOnce) {
  ProgramResultCell cell;
  EXPECT_EQ(cell.get(), nullptr);
  cell.set({{"first", InstrumentProgramRef::direct()}});
  // The second call must leave the first list in place, as readers hold plain pointers into the
  // cell.
  cell.set({{"second", InstrumentProgramRef::direct()}});
  ASSERT_NE(cell.get(), nullptr);
  ASSERT_EQ(cell.get()->size(), 1u);
  EXPECT_EQ(cell.get()->front().title, "first");
}

}  // namespace
}  // namespace velloran::sound_design
