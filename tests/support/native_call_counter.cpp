#include "test-support/native_call_counter.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <malloc.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

// Plain thread-locals of the executable live in its static TLS block: no
// allocation reaches them, so the allocator's own entry points may count.
namespace {
thread_local std::size_t native_allocations = 0;
thread_local std::size_t native_locks = 0;
}  // namespace

namespace velloran::test {
std::size_t thread_native_allocation_count() { return native_allocations; }
std::size_t thread_native_lock_count() { return native_locks; }
}  // namespace velloran::test

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer owns malloc; it reports every allocation to a hook.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {
void count_allocation(const volatile void*, std::size_t) { ++native_allocations; }
void ignore_free(const volatile void*) {}
const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(count_allocation, ignore_free);
}  // namespace
#else
// glibc's allocator under its internal names; the program's own definitions
// below take the public names for every library in the process.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) noexcept {
  ++native_allocations;
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  ++native_allocations;
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept {
  ++native_allocations;
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
  ++native_allocations;
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  ++native_allocations;
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  ++native_allocations;
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) noexcept { __libc_free(p); }
}
#endif

// Lock entry points: counted, then forwarded to the next definition in the
// lookup order (the C library's or GLib's own).
namespace {
template <class F>
F next_definition(F& cache, const char* name) {
  if (cache == nullptr) cache = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  return cache;
}
using PthreadLock = int (*)(pthread_mutex_t*);
using GLibLock = void (*)(void*);
PthreadLock next_pthread_lock = nullptr;
PthreadLock next_pthread_trylock = nullptr;
GLibLock next_g_mutex_lock = nullptr;
GLibLock next_g_rec_mutex_lock = nullptr;
}  // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
  ++native_locks;
  return next_definition(next_pthread_lock, "pthread_mutex_lock")(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
  ++native_locks;
  return next_definition(next_pthread_trylock, "pthread_mutex_trylock")(m);
}
void g_mutex_lock(void* m) {
  ++native_locks;
  next_definition(next_g_mutex_lock, "g_mutex_lock")(m);
}
void g_rec_mutex_lock(void* m) {
  ++native_locks;
  next_definition(next_g_rec_mutex_lock, "g_rec_mutex_lock")(m);
}
}
