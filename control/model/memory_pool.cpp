// Block memory pool.
#include "control/model/memory_pool.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "control/model/gbk_texts.h"
#include "control/model/model_print.h"

namespace {

// Runs one call on a manager under its adapter's lock.
template <typename F>
auto Locked(TManageAdapter& tAdapter, F&& fn) {
    // The manager's return value is held in result across Unlock, so callers get it back only
    // after the lock is released.
    tAdapter.m_ptLock->Lock();
    auto result = fn(*tAdapter.m_ptManage);
    tAdapter.m_ptLock->Unlock();
    return result;
}

}  // namespace

// Only nulls the pointers and zeros the counters; nothing is freed, so calling it on a built
// manager leaves the old buffer and nodes unreachable.
void CMemoryManage::ResetVal() {
    m_pchBuffer = nullptr;
    m_ptNodes = nullptr;
    m_ptCursor = nullptr;
    m_nTotalSize = 0;
    m_nBlockSize = 0;
    m_nStoreFailures = 0;
    m_nPeak = 0;
    m_nBusy = 0;
    m_nFreeBlocks = 0;
    m_nBlockNum = 0;
}

// Any earlier pool is released first, so a second call replaces the first one. For example, block
// size 10 and count 10 give one 100-byte buffer and 10 nodes.
int CMemoryManage::InitMemoryManage(int nBlockSize, int nCount) {
    ClearAllMemory();
    // The product is taken in 64 bits so that a size such as 65536 × 65536 is caught by the limit
    // check instead of wrapping in int.
    const long long llTotal = static_cast<long long>(nBlockSize) * nCount;
    if (nBlockSize <= 0 || nCount <= 0 || llTotal > 0x7FFFFFFF) {
        m_nTotalSize = 0;
        return MEMPOOL_BUILD_FAILED;
    }
    // Zeros from calloc: a pool of megabytes is fresh pages that only the blocks a run is
    // stored in ever touch, instead of a pass over every byte at start-up.
    m_pchBuffer = static_cast<char*>(calloc(static_cast<size_t>(llTotal), 1));
    // The trailing () value-initialises the nodes, so every marker and length starts at 0, which
    // means every block starts free.
    m_ptNodes = new (std::nothrow) TNode[static_cast<size_t>(nCount)]();
    if (m_pchBuffer == nullptr || m_ptNodes == nullptr) {
        ClearAllMemory();
        return MEMPOOL_BUILD_FAILED;
    }
    // The nodes are linked into a ring, and block i starts at offset i × block size. With size 20
    // and count 5, node 4 links back to node 0 and its block starts at byte 80.
    for (int i = 0; i < nCount; ++i) {
        m_ptNodes[i].m_ptNext = &m_ptNodes[(i + 1) % nCount];
        m_ptNodes[i].m_pchBlock = m_pchBuffer + static_cast<size_t>(i) * nBlockSize;
    }
    m_ptCursor = m_ptNodes;
    m_nTotalSize = static_cast<int>(llTotal);
    m_nBlockSize = nBlockSize;
    m_nBlockNum = nCount;
    m_nFreeBlocks = nCount;
    return MEMPOOL_OK;
}

// free and delete[] do nothing on null pointers, so this can run on a manager that was never
// built. Block size, block count, peak and failure counts are kept.
void CMemoryManage::ClearAllMemory() {
    free(m_pchBuffer);
    delete[] m_ptNodes;
    m_pchBuffer = nullptr;
    m_ptNodes = nullptr;
    m_ptCursor = nullptr;
    m_nTotalSize = 0;
    m_nFreeBlocks = 0;
}

// Rebuilds the pool with the stored block size and count; the arguments are not read. Because
// m_nBusy is set meanwhile, InputData and GetData answer MEMPOOL_BUSY.
int CMemoryManage::ReInit(int /*nBlockSize*/, int /*nCount*/) {
    m_nBusy = 1;
    const int nBlockSize = m_nBlockSize, nCount = m_nBlockNum;
    const int nResult = InitMemoryManage(nBlockSize, nCount);
    m_nBusy = 0;
    return nResult;
}

// Each ring node from the cursor onward is tried once as a start, counting consecutive free nodes
// through the next links, so a run may wrap past the last node. With 5 nodes, the cursor at node
// 3, nodes 3, 4 and 0 free, and 3 blocks wanted, the first try returns node 3.
CMemoryManage::TNode* CMemoryManage::FindFreeRun(int nBlocks) const {
    if (m_ptCursor == nullptr || nBlocks <= 0 || nBlocks > m_nFreeBlocks) return nullptr;
    TNode* ptStart = m_ptCursor;
    for (int nTried = 0; nTried < m_nBlockNum; ++nTried, ptStart = ptStart->m_ptNext) {
        TNode* pt = ptStart;
        int nFree = 0;
        // A marker of 0 means free, a positive marker heads a run and holds its block count, and
        // -1 continues a run.
        while (nFree < nBlocks && pt->m_nMarker == 0) {
            ++nFree;
            pt = pt->m_ptNext;
        }
        if (nFree == nBlocks) return ptStart;
    }
    return nullptr;
}

int CMemoryManage::CheckMemorySize(int nLen, int& nBlocks) const {
    if (nLen <= 0 || m_nBlockSize <= 0 || nLen > m_nTotalSize) return MEMPOOL_NO_ROOM;
    // Ceiling division: 25 bytes in 10-byte blocks need 3 blocks.
    nBlocks = (nLen + m_nBlockSize - 1) / m_nBlockSize;
    // The free-count test skips the ring walk when the total free space is already too small.
    if (nBlocks > m_nFreeBlocks || FindFreeRun(nBlocks) == nullptr) return MEMPOOL_NO_ROOM;
    return MEMPOOL_OK;
}

int CMemoryManage::InputData(const char* pchData, int nLen, char** ppchHandle) {
    if (m_nBusy) return MEMPOOL_BUSY;
    int nBlocks = 0;
    if (pchData == nullptr || ppchHandle == nullptr || CheckMemorySize(nLen, nBlocks) != MEMPOOL_OK) {
        ++m_nStoreFailures;
        return MEMPOOL_NO_ROOM;
    }
    // Only free blocks are taken: a run in use is never written over.
    TNode* ptFirst = FindFreeRun(nBlocks);
    TNode* pt = ptFirst;
    for (int i = 0; i < nBlocks; ++i, pt = pt->m_ptNext) {
        // Full blocks are copied except the last one, which takes the remainder. For 25 bytes in
        // 10-byte blocks, the last part is 25 − 20 = 5.
        const int nPart = i + 1 < nBlocks ? m_nBlockSize : nLen - (nBlocks - 1) * m_nBlockSize;
        memcpy(pt->m_pchBlock, pchData + static_cast<size_t>(i) * m_nBlockSize, static_cast<size_t>(nPart));
        pt->m_nLen = nPart;
        pt->m_nMarker = i == 0 ? nBlocks : -1;
    }
    m_nFreeBlocks -= nBlocks;
    // The cursor moves to the node after the run, so the next search starts past the newest data.
    m_ptCursor = pt;
    // Tracks the highest number of blocks in use at once.
    if (m_nBlockNum - m_nFreeBlocks > m_nPeak) m_nPeak = m_nBlockNum - m_nFreeBlocks;
    *ppchHandle = ptFirst->m_pchBlock;
    return MEMPOOL_OK;
}

// Maps an address to a node by its offset in the buffer divided by the block size. With 20-byte
// blocks, base + 40 gives node 2; addresses outside the buffer or not at a block start give null.
CMemoryManage::TNode* CMemoryManage::FindPos(const char* pchHandle) const {
    if (pchHandle == nullptr || m_pchBuffer == nullptr) return nullptr;
    const uintptr_t nHandle = reinterpret_cast<uintptr_t>(pchHandle);
    const uintptr_t nFirst = reinterpret_cast<uintptr_t>(m_pchBuffer);
    if (nHandle < nFirst || nHandle > reinterpret_cast<uintptr_t>(LastBlock())) return nullptr;
    const size_t nOffset = nHandle - nFirst;
    if (nOffset % static_cast<size_t>(m_nBlockSize) != 0) return nullptr;
    return &m_ptNodes[nOffset / static_cast<size_t>(m_nBlockSize)];
}

// pchOut must have room for the whole stored length. Fetching frees the run, so a second fetch
// with the same handle returns MEMPOOL_NOT_FOUND.
int CMemoryManage::GetData(const char* pchHandle, char* pchOut, int& nLen) {
    if (m_nBusy) return MEMPOOL_BUSY;
    TNode* pt = pchOut != nullptr ? FindPos(pchHandle) : nullptr;
    // Only the first block of a run starts a fetch.
    if (pt == nullptr || pt->m_nMarker <= 0) {
        nLen = 0;
        return MEMPOOL_NOT_FOUND;
    }
    const int nBlocks = pt->m_nMarker;
    int nCopied = 0;
    for (int i = 0; i < nBlocks; ++i, pt = pt->m_ptNext) {
        memcpy(pchOut + nCopied, pt->m_pchBlock, static_cast<size_t>(pt->m_nLen));
        nCopied += pt->m_nLen;
        // Zeroing the marker returns the block to the free set that FindFreeRun walks.
        pt->m_nLen = 0;
        pt->m_nMarker = 0;
        ++m_nFreeBlocks;
    }
    nLen = nCopied;
    return MEMPOOL_OK;
}

// Returns the first manager, in table order, whose check passes. Each check takes its own lock,
// and the lock is dropped before the store, so InputData checks again.
TManageAdapter* CNormalPolicy::Find(int nLen) {
    if (m_ptAdapters == nullptr) return nullptr;
    for (int i = 0; i < CMemoryPool::kManagers; ++i) {
        int nBlocks = 0;
        if (Locked(m_ptAdapters[i], [&](CMemoryManage& m) { return m.CheckMemorySize(nLen, nBlocks); }) == MEMPOOL_OK) {
            return &m_ptAdapters[i];
        }
    }
    return nullptr;
}

TManageAdapter* CPolicyFactory::FindSuitable(int nLen, EmFitPolicy emPolicy) {
    // Only emNormalPolicy is handled; any other policy yields null.
    if (emPolicy != emNormalPolicy) return nullptr;
    CNormalPolicy cPolicy(m_ptAdapters);
    return cPolicy.Find(nLen);
}

CMemoryPool::~CMemoryPool() {
    for (int i = kManagers - 1; i >= 0; --i) {
        Locked(m_atAdapter[i], [](CMemoryManage& m) {
            m.ClearAllMemory();
            return 0;
        });
    }
}

void CMemoryPool::Init() {
    // Empty ranges make GetData skip every manager until InitMemoryPool succeeds.
    for (auto& tRange : m_atRange) tRange = {nullptr, nullptr};
    m_nStoreFailures = 0;
    m_nFetchFailures = 0;
}

// Each row is {block size, block count} for one manager. The loop stops at the first row that
// fails, and managers built before it stay built.
int CMemoryPool::InitMemoryPool(int (*pnTable)[2]) {
    if (pnTable == nullptr) return MEMPOOL_BUILD_FAILED;
    for (int i = 0; i < kManagers; ++i) {
        const int nResult = Locked(m_atAdapter[i], [&](CMemoryManage& m) {
            return m.InitMemoryManage(pnTable[i][0], pnTable[i][1]);
        });
        if (nResult != MEMPOOL_OK) return MEMPOOL_BUILD_FAILED;
    }
    // Ranges are recorded and handed to the factory only after every manager was built.
    for (int i = 0; i < kManagers; ++i) {
        CMemoryManage& m = *m_atAdapter[i].m_ptManage;
        m_atRange[i] = {m.FirstBlock(), m.LastBlock()};
    }
    m_cFactory.SetpManage(m_atAdapter);
    return MEMPOOL_OK;
}

int CMemoryPool::InitMemoryPool() {
    // Every manager holds 100 bytes except the third, which holds 90. Managers are tried in this
    // order, so a 25-byte store first tries 3 of manager 0's 10-byte blocks.
    int anTable[kManagers][2] = {{10, 10}, {20, 5}, {30, 3}, {50, 2}, {100, 1}};
    return InitMemoryPool(anTable);
}

TManageAdapter* CMemoryPool::FindSuitable(int nLen) { return m_cFactory.FindSuitable(nLen, emNormalPolicy); }

int CMemoryPool::InputData(const char* pchData, int nLen, char** ppchHandle) {
    TManageAdapter* ptAdapter = nLen > 0 ? FindSuitable(nLen) : nullptr;
    if (ptAdapter == nullptr) {
        ++m_nStoreFailures;
        return MEMPOOL_NO_ROOM;
    }
    return Locked(*ptAdapter, [&](CMemoryManage& m) { return m.InputData(pchData, nLen, ppchHandle); });
}

int CMemoryPool::GetData(const char* pchHandle, char* pchOut, int& nLen) {
    int nResult = MEMPOOL_NOT_FOUND;
    nLen = 0;
    for (int i = 0; i < kManagers; ++i) {
        // The handle's address alone selects the manager whose buffer contains it.
        if (pchHandle == nullptr || m_atRange[i].m_pchFirst == nullptr) continue;
        const uintptr_t nHandle = reinterpret_cast<uintptr_t>(pchHandle);
        if (nHandle < reinterpret_cast<uintptr_t>(m_atRange[i].m_pchFirst) ||
            nHandle > reinterpret_cast<uintptr_t>(m_atRange[i].m_pchLast)) {
            continue;
        }
        nResult = Locked(m_atAdapter[i], [&](CMemoryManage& m) { return m.GetData(pchHandle, pchOut, nLen); });
        if (nResult == MEMPOOL_OK) return MEMPOOL_OK;
        // A not-found result is printed, and the search goes on to later managers.
        if (nResult == MEMPOOL_NOT_FOUND) ModelConsolePrintf("%s", pelmo_gbk::kGbkPoolGetDataFailed);
    }
    // Reached only when no manager returned MEMPOOL_OK. The result is the last manager's code, or
    // MEMPOOL_NOT_FOUND if no range matched.
    ++m_nFetchFailures;
    return nResult;
}

void CMemoryPool::PrintManageInfo() {
    for (int i = 0; i < kManagers; ++i) {
        int nFree = 0, nPeak = 0;
        // Values are read under the lock and printed after it is released.
        Locked(m_atAdapter[i], [&](CMemoryManage& m) {
            nFree = m.GetFreeBlocks();
            nPeak = m.GetPeak();
            return 0;
        });
        ModelConsolePrintf(pelmo_gbk::kGbkPoolManager, i, nFree, nPeak);
    }
    ModelConsolePrintf(pelmo_gbk::kGbkPoolInfo, m_nStoreFailures.load(), m_nFetchFailures.load());
}
