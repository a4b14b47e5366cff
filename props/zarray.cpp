// Array of equal-sized elements stored by value: growable (owning, doubling) or over a
// caller's fixed buffer, optionally kept sorted by a comparer.
#include <string.h>

#include "props/telk.h"

// Elements sit back to back from pBegin, and the count is (pEnd - pBegin) / dwElemSize, so pEnd
// must always move by whole elements. dwCapacity counts elements, not bytes. dwOwnsBuffer is 1
// only from ZArrayInit; only such buffers are grown, cleared and freed here. A null pfComparer
// makes ZArrayAdd append in call order.
struct tagZArray {
    uint32_t dwElemSize;
    uint32_t dwCapacity;
    uint8_t* pBegin;
    uint8_t* pEnd;
    uint32_t dwOwnsBuffer;
    ZArrayComparer pfComparer;
};

namespace {

// Together these three set the starting capacity used in ZArrayInit.
const uint32_t kSmallElement = 256;
const uint32_t kPageBytes = 4096;
const uint32_t kSmallCapacity = 16;

uint32_t Count(const ZArray* a) { return static_cast<uint32_t>((a->pEnd - a->pBegin) / a->dwElemSize); }

uint8_t* At(const ZArray* a, uint32_t index) { return a->pBegin + static_cast<size_t>(index) * a->dwElemSize; }

// The negative check comes first, so that -1 is not cast to a huge unsigned value that could pass
// the bound.
bool InRange(const ZArray* a, int index) { return index >= 0 && static_cast<uint32_t>(index) < Count(a); }

// First element not less than `key` (the count when there is none); -1 without a buffer.
long ZArrayLocate(const ZArray* a, const void* key, ZArrayComparer comparer) {
    if (a->pBegin == nullptr) return -1;
    uint32_t low = 0;
    uint32_t high = Count(a);
    while (low < high) {
        // Lower-bound search. Example with [10,20,30] and key 20: mid 1 compares equal, so high
        // becomes 1; mid 0 is less, so low becomes 1; the result is 1. An equal key therefore goes
        // before the existing equal elements.
        uint32_t mid = low + (high - low) / 2;
        if (comparer(At(a, mid), key) < 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

// Doubles an owned buffer; the old one is cleared before it is freed.
bool ZArrayGrow(ZArray* a) {
    // A caller's buffer is never grown, and the capacity check keeps dwCapacity * 2 within 32
    // bits.
    if (!a->dwOwnsBuffer || a->dwCapacity > UINT32_MAX / 2) return false;
    uint64_t bytes = static_cast<uint64_t>(a->dwCapacity) * 2 * a->dwElemSize;
    if (bytes > UINT32_MAX) return false;
    uint8_t* grown = static_cast<uint8_t*>(ZSAlloc(static_cast<uint32_t>(bytes), nullptr));
    if (grown == nullptr) return false;
    size_t used = static_cast<size_t>(a->pEnd - a->pBegin);
    memcpy(grown, a->pBegin, used);
    // The new tail is zeroed, so unused slots hold zeros in both kinds of buffer history.
    memset(grown + used, 0, static_cast<size_t>(bytes) - used);
    // The old buffer is freed here, so any pointer from ZArrayGetNode stops being valid once an
    // add grows the array.
    memset(a->pBegin, 0, static_cast<size_t>(a->dwCapacity) * a->dwElemSize);
    ZSFree(a->pBegin, nullptr);
    a->pBegin = grown;
    a->pEnd = grown + used;
    a->dwCapacity *= 2;
    return true;
}

// temp must hold one whole element; the sort allocates it once per sort.
void Swap(ZArray* a, uint32_t i, uint32_t j, uint8_t* temp) {
    if (i == j) return;
    memcpy(temp, At(a, i), a->dwElemSize);
    memcpy(At(a, i), At(a, j), a->dwElemSize);
    memcpy(At(a, j), temp, a->dwElemSize);
}

// Quick sort over [low, high]: the middle element is the pivot, moved to the front.
// The smaller part is sorted by recursion and the larger by the loop, bounding the stack.
void ZArrayQuickSort(ZArray* a, long low, long high, ZArrayComparer comparer, uint8_t* temp) {
    while (low < high) {
        long mid = low + (high - low) / 2;
        Swap(a, static_cast<uint32_t>(low), static_cast<uint32_t>(mid), temp);
        long last = low;
        // `last` marks the end of the run that compares less than the pivot, which sits at `low`.
        // The final swap puts the pivot between the two parts.
        for (long i = low + 1; i <= high; ++i) {
            if (comparer(At(a, static_cast<uint32_t>(i)), At(a, static_cast<uint32_t>(low))) < 0) {
                ++last;
                Swap(a, static_cast<uint32_t>(last), static_cast<uint32_t>(i), temp);
            }
        }
        Swap(a, static_cast<uint32_t>(low), static_cast<uint32_t>(last), temp);
        // If the pivot lands at `low`, the range [low, last - 1] is empty and the recursive call
        // returns at once.
        if (last - low < high - last) {
            ZArrayQuickSort(a, low, last - 1, comparer, temp);
            low = last + 1;
        } else {
            ZArrayQuickSort(a, last + 1, high, comparer, temp);
            high = last - 1;
        }
    }
}

int ZArraySortBy(ZArray* a, ZArrayComparer comparer) {
    uint32_t n = Count(a);
    if (n < 2) return 0;
    uint8_t* temp = static_cast<uint8_t*>(ZSAlloc(a->dwElemSize, nullptr));
    if (temp == nullptr) return 0;  // without a swap element the order stays as it is
    ZArrayQuickSort(a, 0, static_cast<long>(n) - 1, comparer, temp);
    ZSFree(temp, nullptr);
    // The result is 0 even when the temp allocation failed and nothing was sorted.
    return 0;
}

}  // namespace

extern "C" {

int ZArrayInit(ZArray** array, uint32_t elementSize) {
    if (array == nullptr) return ZARRAY_INIT_NO_OUT;
    if (elementSize == 0) return ZARRAY_INIT_SIZE_ZERO;
    // For example, 8-byte elements start with 16 slots, 1000-byte elements with 4096 / 1000 = 4
    // slots, and 5000-byte elements with 1 slot.
    uint32_t capacity = elementSize <= kSmallElement ? kSmallCapacity : elementSize <= kPageBytes ? kPageBytes / elementSize : 1;
    ZArray* a = static_cast<ZArray*>(ZSAlloc(sizeof(ZArray), nullptr));
    if (a == nullptr) return ZARRAY_INIT_NO_MEMORY;
    uint64_t bytes = static_cast<uint64_t>(capacity) * elementSize;
    uint8_t* buffer = bytes > UINT32_MAX ? nullptr : static_cast<uint8_t*>(ZSAlloc(static_cast<uint32_t>(bytes), nullptr));
    if (buffer == nullptr) {
        ZSFree(a, nullptr);
        return ZARRAY_INIT_NO_BUFFER;
    }
    memset(buffer, 0, static_cast<size_t>(bytes));
    *a = ZArray{elementSize, capacity, buffer, buffer, 1, nullptr};
    *array = a;
    return 0;
}

int ZArrayInitWithExt(ZArray** array, void* buffer, uint32_t elementSize, uint32_t capacity, uint32_t count) {
    if (array == nullptr) return ZARRAY_EXT_NO_OUT;
    if (buffer == nullptr) return ZARRAY_EXT_NO_BUFFER;
    if (elementSize == 0) return ZARRAY_EXT_SIZE_ZERO;
    if (capacity == 0) return ZARRAY_EXT_CAPACITY_ZERO;
    ZArray* a = static_cast<ZArray*>(ZSAlloc(sizeof(ZArray), nullptr));
    if (a == nullptr) return ZARRAY_EXT_NO_MEMORY;
    uint8_t* begin = static_cast<uint8_t*>(buffer);
    // A count larger than the capacity is clamped. The first `held` elements of the caller's
    // buffer are taken as they are, and the buffer stays the caller's.
    uint32_t held = count < capacity ? count : capacity;
    *a = ZArray{elementSize, capacity, begin, begin + static_cast<size_t>(held) * elementSize, 0, nullptr};
    *array = a;
    return 0;
}

void ZArrayDestroy(ZArray** array) {
    if (array == nullptr || *array == nullptr) return;
    ZArray* a = *array;
    *array = nullptr;
    // A caller's buffer is neither cleared nor freed; only the array header is released.
    if (a->dwOwnsBuffer) {
        memset(a->pBegin, 0, static_cast<size_t>(a->dwCapacity) * a->dwElemSize);
        ZSFree(a->pBegin, nullptr);
    }
    memset(a, 0, sizeof *a);
    ZSFree(a, nullptr);
}

int ZArrayGetSize(const ZArray* array, int* count) {
    if (array == nullptr) return ZARRAY_SIZE_NO_ARRAY;
    if (count == nullptr) return ZARRAY_SIZE_NO_OUT;
    *count = static_cast<int>(Count(array));
    return 0;
}

int ZArrayGetCapacity(const ZArray* array, int* capacity) {
    if (array == nullptr) return ZARRAY_CAPACITY_NO_ARRAY;
    if (capacity == nullptr) return ZARRAY_CAPACITY_NO_OUT;
    *capacity = array->dwOwnsBuffer ? -1 : static_cast<int>(array->dwCapacity);
    return 0;
}

int ZArrayGetNode(const ZArray* array, void** node, int index) {
    if (array == nullptr) return ZARRAY_NODE_NO_ARRAY;
    if (node == nullptr) return ZARRAY_NODE_NO_OUT;
    // Out of range gives 1 with a null node rather than an error code. A valid pointer points into
    // the buffer, so adds and removes shift what it sees.
    if (!InRange(array, index)) {
        *node = nullptr;
        return 1;
    }
    *node = At(array, static_cast<uint32_t>(index));
    return 0;
}

int ZArrayCopyNode(const ZArray* array, void* destination, int index) {
    if (array == nullptr) return ZARRAY_COPY_NO_ARRAY;
    if (destination == nullptr) return ZARRAY_COPY_NO_OUT;
    if (!InRange(array, index)) {
        memset(destination, 0, array->dwElemSize);
        return 1;
    }
    memcpy(destination, At(array, static_cast<uint32_t>(index)), array->dwElemSize);
    return 0;
}

int ZArrayAdd(ZArray* array, const void* element) {
    if (array == nullptr) return ZARRAY_ADD_NO_ARRAY;
    if (element == nullptr) return ZARRAY_ADD_NO_ELEMENT;
    uint32_t n = Count(array);
    // A full caller-owned buffer fails here, because ZArrayGrow refuses buffers it does not own.
    if (n >= array->dwCapacity && !ZArrayGrow(array)) return ZARRAY_ADD_FULL;
    // The sorted position is only correct if the elements are already in the comparer's order, for
    // example after ZArraySort.
    long place = array->pfComparer == nullptr ? static_cast<long>(n) : ZArrayLocate(array, element, array->pfComparer);
    if (place < 0) return ZARRAY_ADD_NO_PLACE;
    uint8_t* at = At(array, static_cast<uint32_t>(place));
    // Room for one more element is ensured above. memmove is used because the tail moves into
    // overlapping memory.
    memmove(at + array->dwElemSize, at, static_cast<size_t>(array->pEnd - at));
    memcpy(at, element, array->dwElemSize);
    array->pEnd += array->dwElemSize;
    return 0;
}

int ZArrayFind(const ZArray* array, const void* key, int* index) {
    if (array == nullptr) return ZARRAY_FIND_NO_ARRAY;
    if (key == nullptr) return ZARRAY_FIND_NO_KEY;
    if (index == nullptr) return ZARRAY_FIND_NO_OUT;
    if (array->pfComparer == nullptr) return ZARRAY_FIND_NO_COMPARER;
    long place = ZArrayLocate(array, key, array->pfComparer);
    if (place < 0) return ZARRAY_FIND_NO_POSITION;
    *index = static_cast<int>(place);
    // The index is written even when no match is found: it is then the insertion point, and the
    // result is 1.
    bool equal = static_cast<uint32_t>(place) < Count(array) &&
                 array->pfComparer(At(array, static_cast<uint32_t>(place)), key) == 0;
    return equal ? 0 : 1;
}

int ZArraySort(ZArray* array) {
    if (array == nullptr) return ZARRAY_SORT_NO_ARRAY;
    if (array->pfComparer == nullptr) return ZARRAY_SORT_NO_COMPARER;
    return ZArraySortBy(array, array->pfComparer);
}

int ZArraySortWithComp(ZArray* array, ZArrayComparer comparer) {
    if (array == nullptr) return ZARRAY_SORTWITH_NO_ARRAY;
    if (comparer == nullptr) return ZARRAY_SORTWITH_NO_COMPARER;
    return ZArraySortBy(array, comparer);
}

void ZArraySetComparer(ZArray* array, ZArrayComparer comparer) {
    // Setting or changing the comparer does not reorder existing elements.
    if (array != nullptr) array->pfComparer = comparer;
}

int ZArrayRemove(ZArray* array, int index) {
    if (array == nullptr) return ZARRAY_REMOVE_NO_ARRAY;
    if (!InRange(array, index)) return ZARRAY_REMOVE_OUT_OF_RANGE;
    uint8_t* at = At(array, static_cast<uint32_t>(index));
    // The tail after the removed element moves down one slot. The vacated last slot is then
    // zeroed, so memory past pEnd stays zero.
    memmove(at, at + array->dwElemSize, static_cast<size_t>(array->pEnd - at) - array->dwElemSize);
    array->pEnd -= array->dwElemSize;
    memset(array->pEnd, 0, array->dwElemSize);
    return 0;
}

}  // extern "C"
