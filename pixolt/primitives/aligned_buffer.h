#pragma once
// Owned buffers at the alignment the vector kernels load from: context
// planes, stream areas and work buffers. For the library's frame code only;
// the column kernels keep to their own namespace (see primitives.h).
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace pixolt {

template <std::size_t Align>
struct AlignedDelete {
  void operator()(void* p) const noexcept { ::operator delete[](p, std::align_val_t{Align}); }
};

template <class T, std::size_t Align>
using AlignedArray = std::unique_ptr<T[], AlignedDelete<Align>>;

// Room for `count` elements, rounded up to whole alignment units and left
// uninitialised; null when memory is short.
template <class T, std::size_t Align>
AlignedArray<T, Align> AllocateAligned(std::size_t count) {
  static_assert(std::is_trivial_v<T>, "raw storage for plain values only");
  static_assert(Align >= alignof(T) && (Align & (Align - 1)) == 0, "a power of two at least the type's alignment");
  const std::size_t bytes = (count * sizeof(T) + Align - 1) / Align * Align;
  return AlignedArray<T, Align>(static_cast<T*>(::operator new[](bytes, std::align_val_t{Align}, std::nothrow)));
}

}  // namespace pixolt
