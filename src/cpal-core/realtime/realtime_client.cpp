/*
 * Asks RealtimeKit, over the D-Bus system bus, to give an audio thread real-time scheduling, and
 * puts the old scheduling back later. A thread first records its own ids and scheduling. Promotion
 * then reads the service's limits, checks that an audio period fits them, caps the process's
 * real-time CPU time and sends the request. The result carries the recorded identity, which
 * demotion applies again without using the bus. The identity must therefore be taken before
 * promotion, or demotion would restore the real-time policy.
 */
#include "cpal-core/realtime/realtime_client.hpp"

#include <dbus/dbus.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <utility>

namespace velloran::cpal {
namespace {

// Used when the environment variable for the bus address is unset or empty.
constexpr const char* kSystemBus = "unix:path=/run/dbus/system_bus_socket";
constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kObject = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";
// The service clamps to its own maximum; audio wants a modest priority so
// that the kernel's and the sound server's threads stay above it.
constexpr std::int32_t kWantedPriority = 10;
// Calls to the bus give up rather than stall the worker.
constexpr int kCallTimeoutMs = 2000;

// Holds a D-Bus error from initialisation to release, so early returns do not leak its strings.
struct Error {
  DBusError error;
  Error() { dbus_error_init(&error); }
  ~Error() { dbus_error_free(&error); }
  std::string text(const char* fallback) const {
    // The fallback text serves calls that fail without filling in the error.
    return dbus_error_is_set(&error) ? fmt::format("{}: {}", error.name, error.message) : std::string(fallback);
  }
};

// Owners of one reference each; moving hands the reference on.
struct Connection {
  DBusConnection* connection = nullptr;
  explicit Connection(DBusConnection* c) : connection(c) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (connection != nullptr) {
      // A private connection has to be closed before its last reference is dropped. Shared
      // connections follow the opposite rule and must not be closed this way.
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
    }
  }
};

struct Message {
  DBusMessage* message = nullptr;
  explicit Message(DBusMessage* m) : message(m) {}
  // The source is left null, so its destructor releases nothing and the reference is dropped once.
  Message(Message&& other) noexcept : message(std::exchange(other.message, nullptr)) {}
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  Message& operator=(Message&&) = delete;
  ~Message() {
    if (message != nullptr) dbus_message_unref(message);
  }
};

// Blocks until a reply, an error or the timeout. The request stays owned by the caller. An error
// reply from the service also arrives as a null reply with the error set, so it takes the same
// path as a timeout.
base::Result<Message, std::string> call(DBusConnection* connection, DBusMessage* request) {
  Error error;
  Message reply{dbus_connection_send_with_reply_and_block(connection, request, kCallTimeoutMs, &error.error)};
  if (reply.message == nullptr) return base::unexpected(error.text("no reply from the realtime service"));
  return reply;
}

// Reads an integer property of the service, whatever its integer width.
base::Result<std::int64_t, std::string> read_property(DBusConnection* connection, const char* name) {
  Message request{dbus_message_new_method_call(kService, kObject, "org.freedesktop.DBus.Properties", "Get")};
  if (request.message == nullptr) return base::unexpected(std::string("out of memory"));
  // For a string, libdbus wants the address of a char pointer, so the constant is copied into a
  // local variable.
  const char* interface = kInterface;
  dbus_message_append_args(request.message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  Message reply = VL_TRY(call(connection, request.message));
  DBusMessageIter top, variant;
  // Initialising the iterator fails for a reply without arguments. A property comes wrapped in a
  // variant, which has to be entered before its value can be read.
  if (!dbus_message_iter_init(reply.message, &top) || dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_VARIANT) {
    return base::unexpected(fmt::format("the realtime service's {} is not a variant", name));
  }
  dbus_message_iter_recurse(&top, &variant);
  switch (dbus_message_iter_get_arg_type(&variant)) {
    case DBUS_TYPE_INT32: {
      dbus_int32_t v = 0;
      dbus_message_iter_get_basic(&variant, &v);
      return std::int64_t{v};
    }
    case DBUS_TYPE_INT64: {
      dbus_int64_t v = 0;
      dbus_message_iter_get_basic(&variant, &v);
      return std::int64_t{v};
    }
    default: return base::unexpected(fmt::format("the realtime service's {} is not an integer", name));
  }
}

}  // namespace

// Describes the calling thread, so it must run on the very thread that is to be promoted.
base::Result<ThreadIdentity, std::string> current_thread_identity() {
  ThreadIdentity identity;
  identity.process = ::getpid();
  // The service knows threads by their kernel id. The pthread handle means something only inside
  // this process and serves the scheduling calls.
  identity.thread = static_cast<pid_t>(::syscall(SYS_gettid));
  identity.handle = ::pthread_self();
  // The pthread calls return their error code and do not set errno.
  int code = ::pthread_getschedparam(identity.handle, &identity.policy, &identity.param);
  if (code != 0) return base::unexpected(fmt::format("could not read the thread's scheduling: {}", std::strerror(code)));
  return identity;
}

base::Result<RealtimePromotion, std::string> promote_thread(const ThreadIdentity& thread, std::uint32_t buffer_frames,
                                                            std::uint32_t sample_rate) {
  // The rate is a divisor below.
  if (sample_rate == 0) return base::unexpected(std::string("the sample rate is 0"));
  // The library reads the bus address from the environment only once per
  // process; read it at every promotion so a changed address counts.
  const char* configured = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const char* address = configured != nullptr && *configured != '\0' ? configured : kSystemBus;
  Error error;
  // A private connection belongs to this call alone, so closing it disturbs no other user of the
  // bus in the process.
  Connection bus{dbus_connection_open_private(address, &error.error)};
  if (bus.connection == nullptr) return base::unexpected(error.text("could not connect to the system bus"));
  // Keeps libdbus from ending the whole process when the bus goes away.
  dbus_connection_set_exit_on_disconnect(bus.connection, false);
  // A connection opened by address must introduce itself to the bus before it can send other
  // messages.
  if (!dbus_bus_register(bus.connection, &error.error)) {
    return base::unexpected(error.text("could not register on the system bus"));
  }

  std::int64_t max_priority = VL_TRY(read_property(bus.connection, "MaxRealtimePriority"));
  std::int64_t rttime_max = VL_TRY(read_property(bus.connection, "RTTimeUSecMax"));
  if (max_priority < 1) return base::unexpected(std::string("the realtime service grants no real-time priority"));
  // One period of audio must fit in the CPU time the service allows a
  // real-time thread between blocking calls, or the kernel would stop it.
  std::uint64_t period_us = std::uint64_t{buffer_frames} * 1000000u / sample_rate;
  // The sign is tested first, because a negative limit would turn into a huge unsigned one. At
  // 48000 Hz, 1024 frames take 21333 us and fit a limit of 200000 us, while 16384 frames take
  // 341333 us and are refused.
  if (rttime_max <= 0 || period_us > static_cast<std::uint64_t>(rttime_max)) {
    return base::unexpected(
        fmt::format("an audio period of {} us exceeds the real-time budget of {} us", period_us, rttime_max));
  }
  // The service refuses a process that could run away with the CPU.
  rlimit limit{static_cast<rlim_t>(rttime_max), static_cast<rlim_t>(rttime_max)};
  rlimit current{};
  // An unprivileged process cannot raise its hard limit, so a lower one already in force is kept.
  if (::getrlimit(RLIMIT_RTTIME, &current) == 0 && current.rlim_max != RLIM_INFINITY &&
      current.rlim_max < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max = current.rlim_max;
  }
  // This limit applies to the whole process, not just to the thread, and it stays in place after
  // demotion.
  if (::setrlimit(RLIMIT_RTTIME, &limit) != 0) {
    return base::unexpected(fmt::format("could not limit the real-time CPU time: {}", std::strerror(errno)));
  }

  Message request{dbus_message_new_method_call(kService, kObject, kInterface, "MakeThreadRealtimeWithPID")};
  if (request.message == nullptr) return base::unexpected(std::string("out of memory"));
  // The argument list is not type-checked, so these variables must have exactly the widths named
  // in the call: two 64-bit ids and a 32-bit priority.
  dbus_uint64_t process = static_cast<dbus_uint64_t>(thread.process);
  dbus_uint64_t tid = static_cast<dbus_uint64_t>(thread.thread);
  // Asks for 10 or the service's maximum if that is lower, so a maximum of 5 gives 5. The check
  // above has ruled out values below 1.
  dbus_uint32_t priority = static_cast<dbus_uint32_t>(std::min<std::int64_t>(kWantedPriority, max_priority));
  dbus_message_append_args(request.message, DBUS_TYPE_UINT64, &process, DBUS_TYPE_UINT64, &tid, DBUS_TYPE_UINT32,
                           &priority, DBUS_TYPE_INVALID);
  // The reply's content is not used; its arrival without an error is the confirmation.
  Message reply = VL_TRY(call(bus.connection, request.message));
  return RealtimePromotion{thread};
}

base::Result<void, std::string> demote_thread(const RealtimePromotion& promotion) {
  const ThreadIdentity& id = promotion.identity;
  // The handle must still belong to a live thread.
  int code = ::pthread_setschedparam(id.handle, id.policy, &id.param);
  if (code != 0) return base::unexpected(fmt::format("could not restore the thread's scheduling: {}", std::strerror(code)));
  return {};
}

}  // namespace velloran::cpal
