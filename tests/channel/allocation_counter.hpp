// Counts the allocations this process makes while a counting scope is open, on any thread.
#pragma once

#include <cstddef>

namespace channel_test {

class CountedAllocations {
public:
    CountedAllocations();   // starts counting from zero
    ~CountedAllocations();  // stops
    CountedAllocations(const CountedAllocations&) = delete;
    CountedAllocations& operator=(const CountedAllocations&) = delete;
    std::size_t count() const;
};

}  // namespace channel_test
