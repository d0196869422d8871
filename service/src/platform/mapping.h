#pragma once

// Memory taken straight from the system in one mapping and given back whole
// when released. Block lists live in it: a list that is replaced leaves
// nothing behind in the heap, however many times it is reloaded and on
// whichever thread.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace murvello_service::rules::categories {

class Mapping {
public:
    Mapping() = default;
    explicit Mapping(std::size_t bytes) { resize(bytes); }
    ~Mapping() { release(); }
    Mapping(Mapping&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    Mapping& operator=(Mapping&& o) noexcept {
        if (this != &o) {
            release();
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
        }
        return *this;
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // Keeps the first min(old, new) bytes. Throws std::bad_alloc.
    void resize(std::size_t bytes);
    void release();

    [[nodiscard]] char* data() const { return static_cast<char*>(data_); }
    [[nodiscard]] std::size_t size() const { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// A growable array of plain values in its own mapping.
template <typename T>
class MappedVector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    void reserve(std::size_t n) {
        if (n * sizeof(T) > mapping_.size()) mapping_.resize(n * sizeof(T));
    }
    void push_back(T value) {
        if (size_ == capacity()) reserve(size_ < 1024 ? 1024 : size_ * 2);
        data()[size_++] = value;
    }
    void append(const T* values, std::size_t n) {
        if (size_ + n > capacity()) reserve(std::max(size_ + n, size_ * 2));
        if (n > 0) std::memcpy(data() + size_, values, n * sizeof(T));
        size_ += n;
    }
    void resize(std::size_t n) {
        reserve(n);
        size_ = n;
    }
    void release() {
        mapping_.release();
        size_ = 0;
    }
    [[nodiscard]] T* data() const { return reinterpret_cast<T*>(mapping_.data()); }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::size_t capacity() const { return mapping_.size() / sizeof(T); }
    T& operator[](std::size_t i) const { return data()[i]; }
    T* begin() const { return data(); }
    T* end() const { return data() + size_; }

private:
    Mapping mapping_;
    std::size_t size_ = 0;
};

}  // namespace murvello_service::rules::categories
