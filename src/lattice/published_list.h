// PublishedList<T>: a list of pointers that readers see without taking a lock
// and without writing shared memory, while one writer at a time may still
// append to it or remove from it.
//
// Why: a built lattice is walked by several detector threads at once for the
// whole run. A reader-writer lock, or a shared_ptr copy, makes every read an
// atomic read-modify-write of a shared word, which serialises the walkers on
// that cache line. Here a read is two acquire loads and nothing else.
//
// How: the items live in a block (header + inline array). The writer publishes
// the current block with a release store and each block's item count with a
// release store. Items below a published count are never written again:
//  - Append writes the slot just past the count, then publishes count+1; when
//    the block is full it copies into a block of twice the room and publishes
//    that instead.
//  - Remove never edits a published block: it builds a new block holding the
//    list with the removed entry replaced by the former last one.
// The first block may live inside the list object itself (InlineCapacity
// items), so a short list is read from the same cache lines as its owner.
// A replaced block is retired, not freed: it stays allocated until the list is
// destroyed, so a span handed out earlier stays valid and unchanged. Growth
// retires at most as much as the final block holds (sizes double); every
// Remove retires one block, which is acceptable because lists are only shrunk
// by maintenance operations, never on the service's road.
//
// Thread safety: View and Size may be called from any thread at any time. All
// other members are the writer's and must be serialised by the owner (the
// node's or the lattice's writer lock, or exclusive use while building).
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>

namespace quorvel::lattice {

template <typename T, uint32_t InlineCapacity = 0>
class PublishedList {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(void*),
                "PublishedList holds pointers or small trivially copyable values");

 public:
  PublishedList() {
    if constexpr (InlineCapacity > 0) {
      current_.store(new (inline_) Block(InlineCapacity), std::memory_order_relaxed);
    }
  }
  PublishedList(const PublishedList&) = delete;
  PublishedList& operator=(const PublishedList&) = delete;
  ~PublishedList() {
    freeBlock(current_.load(std::memory_order_relaxed));
    while (retired_ != nullptr) {
      Block* next = retired_->retiredNext;
      freeBlock(retired_);
      retired_ = next;
    }
  }

  // The list as published now. The span's items never change and stay valid
  // for the lifetime of this list, whatever the writer does afterwards.
  std::span<const T> View() const {
    const Block* b = current_.load(std::memory_order_acquire);
    if (b == nullptr) return {};
    return {b->items(), b->size.load(std::memory_order_acquire)};
  }

  size_t Size() const { return View().size(); }

  // Writer: makes room for at least n items without publishing anything new.
  void Reserve(size_t n) {
    Block* b = current_.load(std::memory_order_relaxed);
    size_t have = b == nullptr ? 0 : b->capacity;
    if (n > have) replace(n, b == nullptr ? 0 : b->size.load(std::memory_order_relaxed), b);
  }

  // Writer: appends v.
  void Append(T v) {
    Block* b = current_.load(std::memory_order_relaxed);
    size_t n = b == nullptr ? 0 : b->size.load(std::memory_order_relaxed);
    if (b == nullptr || n == b->capacity) {
      b = replace(n < 4 ? 8 : 2 * n, n, b);
    }
    assert(n < b->capacity);
    b->items()[n] = v;
    b->size.store(static_cast<uint32_t>(n + 1), std::memory_order_release);
  }

  // Writer: whether v is in the list (linear scan).
  bool Contains(T v) const {
    for (const T& x : View()) {
      if (x == v) return true;
    }
    return false;
  }

  // Writer: removes the first occurrence of v by moving the last item into its
  // place; the order of the others is kept. False when v is absent.
  bool Remove(T v) {
    std::span<const T> cur = View();
    size_t i = 0;
    while (i < cur.size() && !(cur[i] == v)) ++i;
    if (i == cur.size()) return false;
    Block* old = current_.load(std::memory_order_relaxed);
    Block* b = allocBlock(old->capacity);
    size_t n = cur.size() - 1;
    std::memcpy(static_cast<void*>(b->items()), cur.data(), n * sizeof(T));
    if (i < n) b->items()[i] = cur[n];
    b->size.store(static_cast<uint32_t>(n), std::memory_order_relaxed);
    publish(b, old);
    return true;
  }

 private:
  struct Block {
    explicit Block(size_t cap) : capacity(static_cast<uint32_t>(cap)) { assert(cap <= UINT32_MAX); }
    const uint32_t capacity;
    std::atomic<uint32_t> size{0};
    Block* retiredNext = nullptr;
    T* items() { return reinterpret_cast<T*>(this + 1); }
    const T* items() const { return reinterpret_cast<const T*>(this + 1); }
  };
  static_assert(sizeof(Block) % alignof(T) == 0);

  static Block* allocBlock(size_t cap) {
    void* mem = ::operator new(sizeof(Block) + cap * sizeof(T));
    return new (mem) Block(cap);
  }
  void freeBlock(Block* b) {
    if (b == nullptr) return;
    if (static_cast<void*>(b) == static_cast<void*>(inline_)) {
      b->~Block();
      return;
    }
    b->~Block();
    ::operator delete(static_cast<void*>(b));
  }

  // Copies the first n items of old into a new block of room cap, publishes
  // it and retires old.
  Block* replace(size_t cap, size_t n, Block* old) {
    assert(cap >= n);
    Block* b = allocBlock(cap);
    if (n > 0) std::memcpy(static_cast<void*>(b->items()), old->items(), n * sizeof(T));
    b->size.store(static_cast<uint32_t>(n), std::memory_order_relaxed);
    publish(b, old);
    return b;
  }

  void publish(Block* b, Block* old) {
    current_.store(b, std::memory_order_release);
    if (old != nullptr) {
      old->retiredNext = retired_;
      retired_ = old;
    }
  }

  // The published pointer and the inline block come first and together, so a
  // reader of a node's first items touches one cache line.
  std::atomic<Block*> current_{nullptr};
  alignas(Block) unsigned char inline_[InlineCapacity > 0 ? sizeof(Block) + InlineCapacity * sizeof(T) : 1];
  Block* retired_ = nullptr;  // writer only
};

}  // namespace quorvel::lattice
