// Replaces the global operator new so that tests can count allocations on the send and receive paths.
#include "allocation_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Both forms of operator new go through allocate, which adds to a process-wide counter only while
// a scope has switched counting on; frees are not counted. Scopes must not overlap, since a second
// one resets the total and its end stops counting for the first.
std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};

void* allocate(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    // malloc(0) may return null, which would look like exhaustion, so size 0 asks for 1 byte.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace channel_test {

CountedAllocations::CountedAllocations()
{
    // Zeroed before counting starts, so no other thread's counted allocation is wiped.
    allocations.store(0);
    counting.store(true);
}

CountedAllocations::~CountedAllocations()
{
    counting.store(false);
}

std::size_t CountedAllocations::count() const
{
    return allocations.load();
}

}  // namespace channel_test
