// TplArray<T>: the growable array of plain protocol records that every table of the data
// model keeps its lists in.  Records are moved and copied byte for byte; the owner's lock
// (the session's data lock) covers every access.
//
// A buffer of zeroed records is taken from the allocator when something first needs it (a
// record stored, the buffer asked for), not at construction: the model builds thousands of
// arrays at start-up (a 13 KB spare terminal array in each of 4096 conferences) that most
// runs never use, and each would cost fresh pages.  Through the interface the array reads
// the same: capacity as constructed, GetData() the zeroed records.
#ifndef CONTROL_MODEL_TPLARRAY_H
#define CONTROL_MODEL_TPLARRAY_H

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

template <typename T>
class TplArray {
    static_assert(std::is_trivially_copyable_v<T>, "TplArray copies its elements byte for byte");
    static_assert(alignof(T) <= alignof(std::max_align_t), "buffers come from calloc");

public:
    explicit TplArray(int nCapacity = 10, int nGrowStep = 10)
        : m_ptData(nullptr), m_nCapacity(nCapacity), m_nCount(0), m_nGrowStep(nGrowStep) {
        MallocBuffer();
    }
    TplArray(const TplArray& cOther) : m_ptData(nullptr), m_nCapacity(0), m_nCount(0), m_nGrowStep(10) {
        *this = cOther;
    }
    ~TplArray() { free(m_ptData); }

    // Frees the buffer; for a positive capacity a zero-filled one of that many records
    // takes its place, made on first need.  The count is left as it is.
    void MallocBuffer() {
        free(m_ptData);
        m_ptData = nullptr;
    }

    // Appends n records and returns the index of the last one (count - 1 for n = 0).
    // A negative n, a null source for n > 0 or a total that does not fit an int is
    // refused with -1 and changes nothing.
    int Add(const T* ptItems, int n) {
        if (n < 0 || (n > 0 && ptItems == nullptr)) return -1;
        if (n > INT_MAX - m_nCount) return -1;
        const int nTotal = m_nCount + n;
        if (m_nGrowStep == 0) m_nGrowStep = 10;
        if (nTotal > m_nCapacity) {
            const int64_t llStep = m_nGrowStep > 0 ? m_nGrowStep : 10;
            const int64_t llNew = llStep * (nTotal / llStep + 1);
            if (llNew > INT_MAX || static_cast<uint64_t>(llNew) > SIZE_MAX / sizeof(T)) return -1;
            T* ptNew = ZeroedBuffer(static_cast<size_t>(llNew));
            // The spare room holds value-initialised records, as a new T[n]() would.
            if constexpr (!std::is_trivially_default_constructible_v<T>) {
                for (int64_t i = nTotal; i < llNew; ++i) ::new (static_cast<void*>(ptNew + i)) T();
            }
            if (m_nCount > 0) memcpy(static_cast<void*>(ptNew), Buffer(), sizeof(T) * static_cast<size_t>(m_nCount));
            free(m_ptData);
            m_ptData = ptNew;
            m_nCapacity = static_cast<int>(llNew);
        }
        if (n > 0) memcpy(static_cast<void*>(Buffer() + m_nCount), ptItems, sizeof(T) * static_cast<size_t>(n));
        m_nCount = nTotal;
        return m_nCount - 1;
    }

    // A copy holds exactly the source's records: no spare room.
    TplArray& operator=(const TplArray& cOther) {
        if (this == &cOther) return *this;
        m_nCapacity = cOther.m_nCount;
        m_nGrowStep = cOther.m_nGrowStep;
        m_nCount = cOther.m_nCount;
        MallocBuffer();
        if (cOther.m_ptData != nullptr && m_nCount > 0) {
            memcpy(static_cast<void*>(Buffer()), cOther.m_ptData, sizeof(T) * static_cast<size_t>(m_nCount));
        }
        return *this;
    }

    // The record at i, or a zeroed scratch record for an index outside 0..count-1.  The
    // scratch belongs to the calling thread and is cleared on every miss, so a write
    // through a miss is seen by nobody else and by no later miss.
    T& operator[](int i) {
        if (i >= 0 && i < m_nCount) return Buffer()[i];
        return InvalidItem();
    }
    const T& operator[](int i) const {
        if (i >= 0 && i < m_nCount) return Buffer()[i];
        return InvalidItem();
    }

    // Removes n records from index on; later records move down, the freed slots at the
    // end are zeroed.  A negative index, an index at or beyond count, or n <= 0 changes
    // nothing.
    void RemoveAt(int nIndex, int n = 1) {
        if (nIndex < 0 || nIndex >= m_nCount || n <= 0) return;
        if (n > m_nCount - nIndex) n = m_nCount - nIndex;
        T* ptData = Buffer();
        const int nTail = m_nCount - nIndex - n;
        if (nTail > 0) {
            memmove(static_cast<void*>(ptData + nIndex), ptData + nIndex + n, sizeof(T) * static_cast<size_t>(nTail));
        }
        memset(static_cast<void*>(ptData + m_nCount - n), 0, sizeof(T) * static_cast<size_t>(n));
        m_nCount -= n;
    }

    // Frees the buffer; the grow step stays.
    void RemoveAll() {
        free(m_ptData);
        m_ptData = nullptr;
        m_nCapacity = 0;
        m_nCount = 0;
    }

    int GetCount() const { return m_nCount; }
    int GetCapacity() const { return m_nCapacity; }
    int GetGrowStep() const { return m_nGrowStep; }
    // The buffer (made now if it is due), or null for no capacity.
    T* GetData() { return Buffer(); }
    const T* GetData() const { return Buffer(); }

private:
    // The buffer, made zero-filled if the capacity calls for one and none is there yet.
    // A count above 0 always has its buffer: Add makes it.
    T* Buffer() const {
        if (m_ptData == nullptr && m_nCapacity > 0) m_ptData = ZeroedBuffer(static_cast<size_t>(m_nCapacity));
        return m_ptData;
    }

    // n zero-filled records (trivially copyable, so the zero bytes are the records).
    static T* ZeroedBuffer(size_t n) {
        void* pv = calloc(n, sizeof(T));
        if (pv == nullptr) throw std::bad_alloc();
        return static_cast<T*>(pv);
    }

    static T& InvalidItem() {
        // Heap-held so that large records (257 KB file lists) do not sit in every thread's
        // static TLS block.
        static thread_local std::unique_ptr<T> s_ptInvalidItem;
        if (!s_ptInvalidItem) s_ptInvalidItem.reset(new T());
        memset(static_cast<void*>(s_ptInvalidItem.get()), 0, sizeof(T));
        return *s_ptInvalidItem;
    }

public:
    mutable T* m_ptData;  // null until first needed (see Buffer)
    int m_nCapacity;
    int m_nCount;
    int m_nGrowStep;
};

#endif
