/*
 * Checks how a thread is moved to real-time scheduling over D-Bus and back, against a real
 * dbus-daemon started for each test. The fixture forks the daemon, points DBUS_SYSTEM_BUS_ADDRESS
 * at it and runs a service thread that records promotion requests and carries them out or refuses
 * them. Tests create a waiting thread, pass its identity to the client code and then read the
 * kernel's scheduling policy for it, so a pass rests on the real effect and not only on the reply.
 * Settings for the service have to be in place before the promotion is requested.
 */
#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "cpal-core/output/output_worker.hpp"
#include "cpal-core/realtime/realtime_client.hpp"

namespace velloran::cpal {
namespace {

using namespace std::chrono_literals;

// A private message bus with a stand-in for the real-time service on it:
// it answers the two properties the client reads and, on a promotion
// request, applies round-robin scheduling to the named thread itself (the
// test runs with the privilege to do so) or refuses as told.
class RealtimeServiceBus : public testing::Test {
 protected:
  // One promotion call as it arrived, kept whether or not it was then granted.
  struct Request {
    std::uint64_t process = 0;
    std::uint64_t thread = 0;
    std::uint32_t priority = 0;
  };

  // A skip or a failed assertion can leave this at several points, and TearDown still runs, so
  // each resource has a member whose initial value means it was not acquired.
  void SetUp() override {
    // Tries the privilege on the calling thread itself, then puts normal scheduling back. Threads
    // created later inherit the policy of their creator, so leaving round-robin on would make the
    // SCHED_OTHER checks fail.
    sched_param probe{};
    probe.sched_priority = 1;
    if (::sched_setscheduler(0, SCHED_RR, &probe) != 0) GTEST_SKIP() << "no privilege to set real-time scheduling here";
    sched_param normal{};
    ::sched_setscheduler(0, SCHED_OTHER, &normal);
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";

    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("cpal-bus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    address_ = "unix:path=" + (dir_ / "bus").string();
    // A bus denies what no policy allows, so the rules must permit owning names as well as sending
    // and receiving; without the own rule the service could not claim its name.
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>custom</type><listen>"
        << address_
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
           "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
    // The child only redirects its streams and execs. If exec fails it leaves through _exit, so it
    // neither runs the test program's exit handlers nor flushes buffers copied from the parent.
    daemon_ = ::fork();
    if (daemon_ == 0) {
      std::string config = "--config-file=" + (dir_ / "bus.conf").string();
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execl("/usr/bin/dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile", nullptr);
      ::_exit(127);
    }
    // The socket file appears when the daemon binds it, a moment before it
    // listens: wait until a connection is accepted.
    for (int i = 0; i < 500 && !accepts(dir_ / "bus"); ++i) std::this_thread::sleep_for(10ms);
    // The wait above ends after about 5 s (500 tries of 10 ms) whether or not it succeeded, so the
    // result is tested once more.
    ASSERT_TRUE(accepts(dir_ / "bus")) << "the bus did not start";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    service_ = std::thread([this] { serve(); });
    // The service thread fulfils the promise on failure too. A timeout here therefore means it
    // hung, while the next check catches a refused connection or name.
    ASSERT_EQ(ready_.get_future().wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(registered_.load()) << "the stand-in service could not take its name on the bus";
  }

  // The service thread is joined first, so it closes its connection while the daemon is still
  // running; the daemon is reaped before its directory is deleted.
  void TearDown() override {
    stop_.store(true);
    if (service_.joinable()) service_.join();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // After a skip daemon_ is still -1, and kill with -1 would signal every process this one may
    // signal.
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Tells a listening socket from a mere file: connecting to a path that is missing, or bound but
  // not yet listening, fails.
  static bool accepts(const std::filesystem::path& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path.string();
    // Needs one byte to spare for the terminator. The copy below writes none and relies on the
    // zeroed structure.
    if (path.size() >= sizeof address.sun_path) {
      ::close(fd);
      return false;
    }
    path.copy(address.sun_path, path.size());
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  void serve() {
    DBusError error;
    dbus_error_init(&error);
    // A private connection is not shared with other D-Bus users in this process, and libdbus lets
    // its owner close it.
    DBusConnection* bus = dbus_connection_open_private(address_.c_str(), &error);
    // The checks run in order, so a null connection is never registered. Without queueing, a name
    // that is already taken gives an immediate failure instead of a place in line.
    if (bus == nullptr || !dbus_bus_register(bus, &error) ||
        dbus_bus_request_name(bus, "org.freedesktop.RealtimeKit1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      dbus_error_free(&error);
      ready_.set_value();
      return;
    }
    // Set before the promise, because SetUp reads the flag as soon as it wakes.
    registered_.store(true);
    ready_.set_value();
    while (!stop_.load()) {
      // Blocks for at most 20 ms, which bounds how long a stop request goes unnoticed. It only
      // moves bytes; the loop below takes the messages out.
      dbus_connection_read_write(bus, 20);
      while (DBusMessage* message = dbus_connection_pop_message(bus)) {
        answer(bus, message);
        dbus_message_unref(message);
      }
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
  }

  void answer(DBusConnection* bus, DBusMessage* message) {
    DBusMessage* reply = nullptr;
    if (dbus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
      const char* interface = nullptr;
      const char* name = nullptr;
      dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                            DBUS_TYPE_INVALID);
      reply = dbus_message_new_method_return(message);
      DBusMessageIter top, variant;
      dbus_message_iter_init_append(reply, &top);
      // The variant's signature must match the value appended: "i" for the 32-bit priority, "x"
      // for the 64-bit time. Any name other than this one gets the time limit.
      if (std::string(name) == "MaxRealtimePriority") {
        dbus_int32_t value = max_priority_;
        dbus_message_iter_open_container(&top, DBUS_TYPE_VARIANT, "i", &variant);
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT32, &value);
      } else {
        dbus_int64_t value = rttime_max_;
        dbus_message_iter_open_container(&top, DBUS_TYPE_VARIANT, "x", &variant);
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT64, &value);
      }
      dbus_message_iter_close_container(&top, &variant);
    } else if (dbus_message_is_method_call(message, "org.freedesktop.RealtimeKit1", "MakeThreadRealtimeWithPID")) {
      Request request;
      dbus_uint64_t process = 0, thread = 0;
      dbus_uint32_t priority = 0;
      dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT64, &process, DBUS_TYPE_UINT64, &thread,
                            DBUS_TYPE_UINT32, &priority, DBUS_TYPE_INVALID);
      request = {process, thread, priority};
      {
        // Recorded before the outcome is decided, so refused requests count too. The lock is
        // needed because the test's thread reads the list.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      sched_param param{};
      param.sched_priority = static_cast<int>(priority);
      // A set refuse_ short-circuits the call, leaving the thread untouched. On Linux the id names
      // a single thread, so the rest of the process keeps its scheduling.
      if (refuse_ ||
          ::sched_setscheduler(static_cast<pid_t>(thread), SCHED_RR | SCHED_RESET_ON_FORK, &param) != 0) {
        reply = dbus_message_new_error(message, "org.freedesktop.DBus.Error.AccessDenied", "Operation not permitted");
      } else {
        reply = dbus_message_new_method_return(message);
      }
    } else {
      reply = dbus_message_new_error(message, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    }
    if (dbus_message_get_no_reply(message)) {
      dbus_message_unref(reply);
      return;
    }
    dbus_connection_send(bus, reply, nullptr);
    // Sending only queues the reply; flushing writes it out before the next message is handled.
    dbus_connection_flush(bus);
    dbus_message_unref(reply);
  }

  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // The kernel reports the reset-on-fork flag together with the policy, so it is masked off to
  // compare with SCHED_RR. A failed lookup stays negative and matches no policy.
  static int policy_of(pid_t thread) { return ::sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK; }

  std::filesystem::path dir_;
  std::string address_;
  pid_t daemon_ = -1;
  std::thread service_;
  std::promise<void> ready_;
  std::atomic<bool> registered_{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Request> requests_;
  // The service thread reads this and the two fields below without the lock, so tests change them
  // before requesting a promotion.
  std::int32_t max_priority_ = 20;
  std::int64_t rttime_max_ = 200000;
  bool refuse_ = false;
};

// A thread standing in for the audio thread: it reports its identity and
// waits until told to end.
struct AudioThread {
  // Both promises are declared before the thread, whose initializer starts it at once and uses
  // them.
  std::promise<ThreadIdentity> identity;
  std::promise<void> end;
  std::thread thread{[this] {
    identity.set_value(*current_thread_identity());
    end.get_future().wait();
  }};
  // Also runs when a failed assertion leaves the test early; destroying a thread that is still
  // joinable would end the program.
  ~AudioThread() {
    end.set_value();
    thread.join();
  }
};

TEST_F(RealtimeServiceBus, APromotionAsksTheServiceAndADemotionRestoresTheThread) {
  AudioThread audio;
  ThreadIdentity id = audio.identity.get_future().get();
  auto promoted = promote_thread(id, 256, 48000);
  ASSERT_TRUE(promoted.has_value()) << promoted.error();
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].process, static_cast<std::uint64_t>(::getpid()));
  EXPECT_EQ(requests()[0].thread, static_cast<std::uint64_t>(id.thread));
  EXPECT_EQ(requests()[0].priority, 10u);
  EXPECT_EQ(policy_of(id.thread), SCHED_RR);
  ASSERT_TRUE(demote_thread(*promoted).has_value());
  EXPECT_EQ(policy_of(id.thread), SCHED_OTHER);
}

// The bus address comes from the environment at every promotion: a
// promotion against a missing bus does not pin later ones to it.
TEST_F(RealtimeServiceBus, TheBusAddressIsReadAtEveryPromotion) {
  AudioThread audio;
  ThreadIdentity id = audio.identity.get_future().get();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velloran-other-bus", 1);
  auto missing = promote_thread(id, 256, 48000);
  ASSERT_FALSE(missing.has_value());
  // The path in the error proves that the changed address was used, not one remembered from
  // before.
  EXPECT_NE(missing.error().find("/nonexistent/velloran-other-bus"), std::string::npos) << missing.error();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  auto promoted = promote_thread(id, 256, 48000);
  ASSERT_TRUE(promoted.has_value()) << promoted.error();
  EXPECT_EQ(policy_of(id.thread), SCHED_RR);
  ASSERT_TRUE(demote_thread(*promoted).has_value());
}

TEST_F(RealtimeServiceBus, ThePriorityStaysWithinTheServicesMaximum) {
  max_priority_ = 3;
  AudioThread audio;
  ThreadIdentity id = audio.identity.get_future().get();
  auto promoted = promote_thread(id, 256, 48000);
  ASSERT_TRUE(promoted.has_value()) << promoted.error();
  ASSERT_EQ(requests().size(), 1u);
  // The same period got priority 10 under the default maximum of 20; here the maximum of 3 caps
  // it.
  EXPECT_EQ(requests()[0].priority, 3u);
  ASSERT_TRUE(demote_thread(*promoted).has_value());
}

struct RefusalCase {
  std::string name;
  std::int32_t max_priority;
  std::int64_t rttime_max;
  bool refuse;
  std::string error;
  // Separates a refusal by the service (1 request arrived) from one the client decides before
  // asking (0).
  std::size_t requests;
};

// Adds only the parameter interface, since the bus fixture already derives from testing::Test.
class RealtimeServiceRefusals : public RealtimeServiceBus, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RealtimeServiceRefusals, TheThreadKeepsItsSchedulingAndTheErrorSaysWhy) {
  const RefusalCase& c = GetParam();
  max_priority_ = c.max_priority;
  rttime_max_ = c.rttime_max;
  refuse_ = c.refuse;
  AudioThread audio;
  ThreadIdentity id = audio.identity.get_future().get();
  auto promoted = promote_thread(id, 256, 48000);
  ASSERT_FALSE(promoted.has_value());
  EXPECT_EQ(promoted.error(), c.error);
  EXPECT_EQ(requests().size(), c.requests);
  EXPECT_EQ(policy_of(id.thread), SCHED_OTHER);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RealtimeServiceRefusals,
    testing::Values(RefusalCase{"service_refuses", 20, 200000, true,
                                "org.freedesktop.DBus.Error.AccessDenied: Operation not permitted", 1},
                    // 256 frames at 48 kHz are 5333 us of audio per period.
                    RefusalCase{"period_over_budget", 20, 5000, false,
                                "an audio period of 5333 us exceeds the real-time budget of 5000 us", 0},
                    RefusalCase{"no_priority_granted", 0, 200000, false,
                                "the realtime service grants no real-time priority", 0}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// The worker promotes the audio thread once a hardware device's clock is
// confirmed, and restores it when the output stops.
TEST_F(RealtimeServiceBus, TheWorkerPromotesAConfirmedHardwareClockUntilStopped) {
  AudioThread audio;
  ThreadIdentity id = audio.identity.get_future().get();
  auto status = new_output_status(true);
  ClockLink link{std::make_shared<VerdictCell>(), 256, 48000, true};
  {
    // The verdict is stored before the worker starts, so the worker finds the clock already
    // confirmed.
    std::lock_guard lock(link.verdict_cell->mutex);
    link.verdict_cell->content = ClockVerdict{ClockVerdict::Kind::Clock, id};
  }
  auto [stop, commands] = make_channel<StopCommand>(kUnbounded);
  // The receiving end moves into the thread; link and status are borrowed, so they must outlive
  // the join below.
  std::thread worker([&, commands = std::move(commands)]() mutable { keep_output_alive(commands, link, *status); });
  bool promoted = false;
  for (int i = 0; i < 500 && !promoted; ++i) {
    promoted = policy_of(id.thread) == SCHED_RR;
    std::this_thread::sleep_for(5ms);
  }
  // Does not return on failure, so the worker is still stopped and joined.
  EXPECT_TRUE(promoted);
  EXPECT_EQ(status->code.load(), kOutputRunning);
  stop.send(StopCommand{});
  worker.join();
  // Checked after the join, when the worker has finished restoring the thread.
  EXPECT_EQ(policy_of(id.thread), SCHED_OTHER);
  EXPECT_FALSE(status->message().has_value());
}

}  // namespace
}  // namespace velloran::cpal
