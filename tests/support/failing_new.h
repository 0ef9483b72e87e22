// Memory running short, on demand, for a test binary that links
// failing_new.cpp: it replaces operator new so that, while an
// AllocationsCounted object lives, allocations take from a budget, and once
// the budget is spent every one fails (std::bad_alloc, or nullptr from the
// nothrow forms). Outside such an object every allocation succeeds.
#pragma once

namespace l7test {

// The allocations that succeed from now on while counted; -1: all of them.
void set_allocation_budget(long n);

class AllocationsCounted {
 public:
  AllocationsCounted();
  ~AllocationsCounted();
  AllocationsCounted(const AllocationsCounted&) = delete;
  AllocationsCounted& operator=(const AllocationsCounted&) = delete;
};

}  // namespace l7test
