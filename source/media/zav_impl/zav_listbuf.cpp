// Block-list buffer of the legacy receiver.
#include "source/media/zav_impl/zav_listbuf.h"

#include <stdlib.h>
#include <string.h>

#include "source/media/zav_impl/zav_platform.h"

namespace zav {

// Releases the storage through Close.
CListBuffMgr::~CListBuffMgr() { Close(); }

// Every chain handed out earlier points into the storage freed here and must not be used
// afterwards.
void CListBuffMgr::Close() {
    free(m_pBuff);
    m_pBuff = nullptr;
    m_ptFreeBuffList = nullptr;
    m_dwBlockSize = 0;
    m_dwFreeBlockNum = 0;
    m_dwBuffSize = 0;
}

// Blocks are packed with a stride of block size plus the 12-byte header: with 1000-byte blocks,
// block 3 starts at 3 * 1012 = 3036.
TListBuffBlock* CListBuffMgr::BlockAt(u32 i) const {
    return reinterpret_cast<TListBuffBlock*>(m_pBuff + static_cast<size_t>(i) * (m_dwBlockSize + kListBuffHeadSize));
}

// Relinks blocks 0..dwCount-1 in address order into a fresh free list and resets the counts and
// the low-water mark. Any chain a caller still holds is simply absorbed, so none may be
// outstanding.
void CListBuffMgr::Carve(u32 dwCount) {
    for (u32 i = 0; i < dwCount; ++i) {
        TListBuffBlock* block = BlockAt(i);
        block->m_ptNext = i + 1 < dwCount ? BlockAt(i + 1) : nullptr;
        block->m_dwRealLen = 0;
    }
    m_ptFreeBuffList = dwCount ? BlockAt(0) : nullptr;
    m_dwTotalNum = dwCount;
    m_dwFreeBlockNum = dwCount;
    m_dwMinFreeBlocks = dwCount;
}

// Storage only grows: an existing piece large enough is reused. For example, 1024 blocks of 1500
// bytes need 1024 * 1512 = 1548288 bytes.
BOOL32 CListBuffMgr::Create(u32 dwBlockSize, u32 dwBlockNum) {
    if (dwBlockSize == 0 || dwBlockNum == 0) return FALSE;
    // The product is checked in 64 bits: a 32-bit wrap would carve past the storage.
    const u64 needed = static_cast<u64>(dwBlockNum) * (static_cast<u64>(dwBlockSize) + kListBuffHeadSize);
    if (needed > 0xFFFFFFFFu) {
        ZavPrintf("Vorlane Malloc Buff failed, size=%llu\n", static_cast<unsigned long long>(needed));
        return FALSE;
    }
    if (m_dwBuffSize < needed) {
        free(m_pBuff);
        m_pBuff = static_cast<u8*>(malloc(static_cast<size_t>(needed)));
        m_dwBuffSize = m_pBuff ? static_cast<u32>(needed) : 0;
        // On allocation failure the manager is left with no storage and no free blocks.
        if (!m_pBuff) {
            m_ptFreeBuffList = nullptr;
            m_dwFreeBlockNum = 0;
            m_dwBlockSize = 0;
            ZavPrintf("Vorlane Malloc Buff failed, size=%d\n", static_cast<s32>(needed));
            return FALSE;
        }
    }
    m_dwBlockSize = dwBlockSize;
    Carve(dwBlockNum);
    return TRUE;
}

// Recarves only the bytes the current layout uses, not the whole capacity. For example, 1000
// blocks of 1500 bytes use 1512000 bytes, which at 500-byte blocks hold 1512000 / 512 = 2953
// blocks.
BOOL32 CListBuffMgr::ReBuild(u32 dwBlockSize) {
    if (dwBlockSize == 0 || !m_pBuff) return FALSE;
    u64 used = (static_cast<u64>(m_dwBlockSize) + kListBuffHeadSize) * m_dwTotalNum;
    if (used > m_dwBuffSize) {
        ZavPrintf("CListBuffMgr::ReBuild Error. BuffSize=%d dwUsedSize=%d\n", m_dwBuffSize, static_cast<s32>(used));
        used = m_dwBuffSize;
    }
    m_dwBlockSize = dwBlockSize;
    Carve(static_cast<u32>(used / (static_cast<u64>(dwBlockSize) + kListBuffHeadSize)));
    return TRUE;
}

// Pops the head of the free list, or returns nullptr when it is empty. Each pop updates the
// low-water mark reported by GetMinFreeBlocks.
TListBuffBlock* CListBuffMgr::AllocOneBlock() {
    TListBuffBlock* block = m_ptFreeBuffList;
    if (!block) return nullptr;
    m_ptFreeBuffList = block->m_ptNext;
    block->m_ptNext = nullptr;
    block->m_dwRealLen = 0;
    if (m_dwFreeBlockNum) m_dwFreeBlockNum--;
    if (m_dwFreeBlockNum < m_dwMinFreeBlocks) m_dwMinFreeBlocks = m_dwFreeBlockNum;
    return block;
}

TListBuffBlock* CListBuffMgr::WriteBuff(u8* pbyBuff, u32 dwBuffSize) {
    if (!pbyBuff || dwBuffSize == 0 || !m_ptFreeBuffList || dwBuffSize > kListBuffMaxPayload || m_dwBlockSize == 0)
        return nullptr;
    // Rounds up: 3000 bytes in 1400-byte blocks need 3 blocks, filled with 1400, 1400 and 200
    // bytes.
    const u32 needed = (dwBuffSize + m_dwBlockSize - 1) / m_dwBlockSize;
    if (m_dwFreeBlockNum < needed) return nullptr;
    // Walk first, so that a short free list changes nothing but the count.
    TListBuffBlock* last = m_ptFreeBuffList;
    u32 walked = 1;
    while (walked < needed) {
        if (!last->m_ptNext) {
            ZavPrintf("CListBuffMgr: FreeBlockNum error! Free Num=%d But block ptr=NULL\n", m_dwFreeBlockNum - walked);
            m_dwFreeBlockNum -= walked;
            return nullptr;
        }
        last = last->m_ptNext;
        walked++;
    }
    TListBuffBlock* first = m_ptFreeBuffList;
    const u8* src = pbyBuff;
    u32 left = dwBuffSize;
    for (TListBuffBlock* block = first;; block = block->m_ptNext) {
        const u32 n = left < m_dwBlockSize ? left : m_dwBlockSize;
        memcpy(block->m_BlockData, src, n);
        block->m_dwRealLen = n;
        src += n;
        left -= n;
        if (block == last) break;
    }
    // The filled run is cut off the front of the free list and forms the returned chain.
    m_ptFreeBuffList = last->m_ptNext;
    last->m_ptNext = nullptr;
    m_dwFreeBlockNum -= needed;
    if (m_dwFreeBlockNum < m_dwMinFreeBlocks) m_dwMinFreeBlocks = m_dwFreeBlockNum;
    return first;
}

u32 CListBuffMgr::GetBuffSize(TListBuffBlock* ptChain) {
    u32 total = 0;
    for (; ptChain; ptChain = ptChain->m_ptNext) total += ptChain->m_dwRealLen;
    return total;
}

// pbyOut must hold GetBuffSize(ptChain) bytes. The chain stays with the caller until FreeBuff.
u32 CListBuffMgr::ReadBuff(TListBuffBlock* ptChain, u8* pbyOut) {
    if (!ptChain || !pbyOut) return 0;
    u32 total = 0;
    for (; ptChain; ptChain = ptChain->m_ptNext) {
        memcpy(pbyOut + total, ptChain->m_BlockData, ptChain->m_dwRealLen);
        total += ptChain->m_dwRealLen;
    }
    return total;
}

// Walks to the tail to count the chain, then splices the whole chain back in front of the free
// list in one step. Returns the number of blocks.
u32 CListBuffMgr::FreeBuff(TListBuffBlock* ptChain) {
    if (!ptChain) return 0;
    u32 count = 1;
    TListBuffBlock* last = ptChain;
    while (last->m_ptNext) {
        last = last->m_ptNext;
        count++;
    }
    last->m_ptNext = m_ptFreeBuffList;
    m_ptFreeBuffList = ptChain;
    m_dwFreeBlockNum += count;
    if (m_dwFreeBlockNum > m_dwTotalNum) {
        ZavPrintf("CListBuffMgr::FreeBuff Total Block num=%d, but Free Block num=%d\n", m_dwTotalNum, m_dwFreeBlockNum);
        m_dwFreeBlockNum = m_dwTotalNum;
    }
    return count;
}

}  // namespace zav
