#include "failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace l7test {
namespace {

std::atomic<long> budget{-1};
std::atomic<bool> counted{false};

// Whether the next allocation may be made.
bool may_allocate() {
  if (!counted.load()) return true;
  long left = budget.load();
  while (left > 0 && !budget.compare_exchange_weak(left, left - 1)) {
  }
  return left != 0;
}

void* allocate(std::size_t n) {
  if (!may_allocate()) return nullptr;
  return std::malloc(n ? n : 1);
}

void* allocate_or_throw(std::size_t n) {
  void* p = allocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void set_allocation_budget(long n) { budget.store(n); }
AllocationsCounted::AllocationsCounted() { counted.store(true); }
AllocationsCounted::~AllocationsCounted() { counted.store(false); }

}  // namespace l7test

// Every form the program and the tests use, new and delete alike, so that
// the sanitizers see malloc and free on both sides.
void* operator new(std::size_t n) { return l7test::allocate_or_throw(n); }
void* operator new[](std::size_t n) { return l7test::allocate_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return l7test::allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return l7test::allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
