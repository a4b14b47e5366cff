// TplHash<K, V>: a map kept as an array of {key, value} pairs sorted by key (keys
// compared unsigned).  The session's two message dispatch tables use it; they are filled
// once at start-up and only read afterwards.
#ifndef CONTROL_MODEL_TPLHASH_H
#define CONTROL_MODEL_TPLHASH_H

#include <string.h>

#include <type_traits>

template <typename K, typename V>
class TplHash {
    static_assert(std::is_integral_v<K>, "keys are event ids");

public:
    struct TPair {
        K m_tKey;
        V m_tValue;
    };

    explicit TplHash(int nCapacity = 0) : m_ptPairs(nullptr), m_nCapacity(0), m_nCount(0) {
        if (nCapacity > 0) {
            m_ptPairs = NewPairs(nCapacity);
            m_nCapacity = nCapacity;
        }
    }
    ~TplHash() { delete[] m_ptPairs; }
    TplHash(const TplHash&) = delete;
    TplHash& operator=(const TplHash&) = delete;

    // Inserts the pair at its sorted place or replaces the value of an equal key.  A full
    // buffer grows by exactly one pair.
    void SetAt(const K& tKey, const V& tValue) {
        const int nPos = LowerBound(tKey);
        if (nPos < m_nCount && Unsigned(m_ptPairs[nPos].m_tKey) == Unsigned(tKey)) {
            m_ptPairs[nPos].m_tValue = tValue;
            return;
        }
        if (m_nCount < m_nCapacity) {
            for (int i = m_nCount; i > nPos; --i) m_ptPairs[i] = m_ptPairs[i - 1];
        } else {
            TPair* ptNew = NewPairs(m_nCount + 1);
            for (int i = 0; i < nPos; ++i) ptNew[i] = m_ptPairs[i];
            for (int i = nPos; i < m_nCount; ++i) ptNew[i + 1] = m_ptPairs[i];
            delete[] m_ptPairs;
            m_ptPairs = ptNew;
            m_nCapacity = m_nCount + 1;
        }
        m_ptPairs[nPos].m_tKey = tKey;
        m_ptPairs[nPos].m_tValue = tValue;
        ++m_nCount;
    }

    // The value stored under the key, or null.
    V* Lookup(const K& tKey) {
        const int nPos = LowerBound(tKey);
        if (nPos < m_nCount && Unsigned(m_ptPairs[nPos].m_tKey) == Unsigned(tKey)) return &m_ptPairs[nPos].m_tValue;
        return nullptr;
    }
    const V* Lookup(const K& tKey) const { return const_cast<TplHash*>(this)->Lookup(tKey); }

    int GetCount() const { return m_nCount; }
    int GetCapacity() const { return m_nCapacity; }
    const TPair* GetPairs() const { return m_ptPairs; }

private:
    using UK = std::make_unsigned_t<K>;
    static UK Unsigned(K tKey) { return static_cast<UK>(tKey); }

    static TPair* NewPairs(int n) {
        TPair* pt = new TPair[static_cast<size_t>(n)]();
        for (int i = 0; i < n; ++i) memset(&pt[i].m_tKey, 0x01, sizeof(K));  // unused slots: 0x0101
        return pt;
    }

    // Index of the first pair whose key is not below tKey (count when none).
    int LowerBound(const K& tKey) const {
        int nLow = 0, nHigh = m_nCount;
        while (nLow < nHigh) {
            const int nMid = nLow + (nHigh - nLow) / 2;
            if (Unsigned(m_ptPairs[nMid].m_tKey) < Unsigned(tKey)) {
                nLow = nMid + 1;
            } else {
                nHigh = nMid;
            }
        }
        return nLow;
    }

    TPair* m_ptPairs;
    int m_nCapacity;
    int m_nCount;
};

#endif
