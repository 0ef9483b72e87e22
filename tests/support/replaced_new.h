// The replaced operator new and delete shared by the test allocation hooks:
// every form asks allocation_may_succeed() once per allocation; a refused one
// throws std::bad_alloc, or returns nullptr from the nothrow forms. Each
// hook that links replaced_new.cpp defines the rule.
#pragma once

namespace l7test {

// Whether the allocation being made now may succeed; called once for each.
bool allocation_may_succeed();

}  // namespace l7test
