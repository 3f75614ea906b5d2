// One column of decoded values: a growable block of malloc'd memory that a NumPy array takes over
// whole (release()), and that a decoder fills a row at a time after one capacity check a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace vxbus {

template <typename Value>
class Column {
    static_assert(std::is_trivially_copyable_v<Value>);

public:
    Column() = default;
    ~Column() { std::free(data_); }
    Column(Column&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0))
    {
    }
    Column& operator=(Column&& other) noexcept
    {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;

    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    Value* data() noexcept { return data_; }
    const Value* data() const noexcept { return data_; }
    const Value* begin() const noexcept { return data_; }
    const Value* end() const noexcept { return data_ + size_; }
    Value operator[](std::size_t index) const noexcept { return data_[index]; }

    // Room for `count` values in all; realloc keeps what is there (and moves large blocks by
    // remapping their pages rather than copying them).
    void reserve(std::size_t count)
    {
        if (count <= capacity_) {
            return;
        }
        if (count > static_cast<std::size_t>(-1) / sizeof(Value)) {
            throw std::bad_alloc();
        }
        void* grown = std::realloc(data_, count * sizeof(Value));
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        data_ = static_cast<Value*>(grown);
        capacity_ = count;
    }
    // After a reserve() that made room.
    void push_unchecked(Value value) noexcept { data_[size_++] = value; }
    // The same, and a hint to fetch the line a few values on for writing: a decoder fills hundreds of
    // columns at once, too many streams for the processor to see coming, so that each new line of a
    // column would otherwise stall the store that first reaches it.
    void push_unchecked_ahead(Value value) noexcept
    {
        // An address, not a pointer into the block: the line may lie past its end.
        const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(data_ + size_) + 16 * sizeof(Value);
        __builtin_prefetch(reinterpret_cast<const void*>(ahead), 1);
        data_[size_++] = value;
    }
    void append(const Value* values, std::size_t count)
    {
        reserve(size_ + count);
        if (count != 0) {
            std::memcpy(data_ + size_, values, count * sizeof(Value));
            size_ += count;
        }
    }

    // The block (std::free releases it) and its size; the column is empty afterwards.
    std::pair<Value*, std::size_t> release() noexcept
    {
        capacity_ = 0;
        return {std::exchange(data_, nullptr), std::exchange(size_, 0)};
    }

private:
    Value* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace vxbus
