#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace tarnwick {

// A first-in first-out queue on storage allocated ahead: pushing and popping never allocate
// while it holds no more than its capacity, so a sound thread may use one whose capacity
// covers everything that can be in it (the buffers a device circulates, say). Past that it
// grows rather than lose an element. Not thread-safe on its own.
template <typename T>
class GrowableRing {
public:
    explicit GrowableRing(size_t capacity = 0) { Reserve(capacity); }

    // Room for `capacity` elements without another allocation; keeps what it holds.
    void Reserve(size_t capacity)
    {
        if (capacity <= slots_.size())
            return;
        std::vector<T> grown(capacity);
        for (size_t i = 0; i < count_; ++i)
            grown[i] = std::move(slots_[(head_ + i) % slots_.size()]);
        slots_ = std::move(grown);
        head_ = 0;
    }

    void push_back(const T& value)
    {
        if (count_ == slots_.size())
            Reserve(slots_.empty() ? 8 : 2 * slots_.size());
        slots_[(head_ + count_) % slots_.size()] = value;
        ++count_;
    }
    template <typename... Args>
    void emplace_back(Args&&... args) { push_back(T{std::forward<Args>(args)...}); }

    T& front() { return slots_[head_]; }
    const T& front() const { return slots_[head_]; }
    void pop_front()
    {
        slots_[head_] = T{};
        head_ = (head_ + 1) % slots_.size();
        --count_;
    }
    void clear()
    {
        while (count_ > 0)
            pop_front();
        head_ = 0;
    }

    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    size_t capacity() const { return slots_.size(); }
    T& operator[](size_t i) { return slots_[(head_ + i) % slots_.size()]; }
    const T& operator[](size_t i) const { return slots_[(head_ + i) % slots_.size()]; }

    // Forward iteration from the oldest element, for range-for.
    template <typename Ring, typename Value>
    class Iterator {
    public:
        Iterator(Ring* ring, size_t index) : ring_(ring), index_(index) {}
        Value& operator*() const { return (*ring_)[index_]; }
        Value* operator->() const { return &(*ring_)[index_]; }
        Iterator& operator++()
        {
            ++index_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }
        bool operator!=(const Iterator& other) const { return index_ != other.index_; }

    private:
        Ring* ring_;
        size_t index_;
    };
    using iterator = Iterator<GrowableRing, T>;
    using const_iterator = Iterator<const GrowableRing, const T>;
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, count_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, count_}; }

private:
    std::vector<T> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
};

} // namespace tarnwick
