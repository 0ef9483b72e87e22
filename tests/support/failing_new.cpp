#include "failing_new.h"

#include <atomic>

#include "replaced_new.h"

namespace l7test {
namespace {

std::atomic<long> budget{-1};
std::atomic<bool> counted{false};

}  // namespace

// Outside an AllocationsCounted every allocation succeeds; inside, each takes
// one from the budget until it is spent.
bool allocation_may_succeed() {
  if (!counted.load()) return true;
  long left = budget.load();
  while (left > 0 && !budget.compare_exchange_weak(left, left - 1)) {
  }
  return left != 0;
}

void set_allocation_budget(long n) { budget.store(n); }
AllocationsCounted::AllocationsCounted() { counted.store(true); }
AllocationsCounted::~AllocationsCounted() { counted.store(false); }

}  // namespace l7test
