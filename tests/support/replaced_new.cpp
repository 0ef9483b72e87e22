#include "replaced_new.h"

#include <cstdlib>
#include <new>

namespace {

void* allocate(std::size_t n) {
  if (!l7test::allocation_may_succeed()) return nullptr;
  return std::malloc(n ? n : 1);
}

void* allocate_or_throw(std::size_t n) {
  void* at = allocate(n);
  if (!at) throw std::bad_alloc();
  return at;
}

}  // namespace

// Every form the program and the tests use, new and delete alike, so that
// the sanitizers see malloc and free on both sides.
void* operator new(std::size_t n) { return allocate_or_throw(n); }
void* operator new[](std::size_t n) { return allocate_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
