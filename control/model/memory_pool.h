// Process-wide pool of fixed-size blocks: five managers, each a ring of equal blocks under
// its own lock.  A byte run is stored in the first manager that can take it, over
// consecutive free blocks of that manager, and fetched back (copied out and freed) by the
// address of its first block.
#ifndef CONTROL_MODEL_MEMORY_POOL_H
#define CONTROL_MODEL_MEMORY_POOL_H

#include <atomic>
#include <mutex>

// Results of stores and fetches.
constexpr int MEMPOOL_OK = 0;
constexpr int MEMPOOL_BUILD_FAILED = 1;
constexpr int MEMPOOL_NO_ROOM = 2;
constexpr int MEMPOOL_NOT_FOUND = 3;
constexpr int MEMPOOL_BUSY = 4;

template <typename T>
class CSingleton {
public:
    CSingleton() = default;
    virtual ~CSingleton() { m_psSingleton = nullptr; }
    static T* GetInstance() { return m_psSingleton; }

protected:
    static inline T* m_psSingleton = nullptr;
};

class CLock {
public:
    void Lock() { m_cMutex.lock(); }
    void Unlock() { m_cMutex.unlock(); }

private:
    std::recursive_mutex m_cMutex;
};

class CMemoryManage {
public:
    struct TNode {
        TNode* m_ptNext;
        char* m_pchBlock;
        int m_nLen;     // bytes of the run held in this block
        int m_nMarker;  // n on the first block of an n-block run, -1 on the others, 0 free
    };

    CMemoryManage() { ResetVal(); }
    virtual ~CMemoryManage() { ClearAllMemory(); }
    CMemoryManage(const CMemoryManage&) = delete;
    CMemoryManage& operator=(const CMemoryManage&) = delete;

    void ResetVal();
    int InitMemoryManage(int nBlockSize, int nCount);
    void ClearAllMemory();
    int ReInit(int nBlockSize, int nCount);
    // 0 when a run of len bytes fits (blocks receives the blocks it needs), else 2.
    int CheckMemorySize(int nLen, int& nBlocks) const;
    int InputData(const char* pchData, int nLen, char** ppchHandle);
    TNode* FindPos(const char* pchHandle) const;
    int GetData(const char* pchHandle, char* pchOut, int& nLen);

    const char* FirstBlock() const { return m_pchBuffer; }
    const char* LastBlock() const {
        return m_pchBuffer != nullptr ? m_pchBuffer + (m_nBlockNum - 1) * m_nBlockSize : nullptr;
    }
    int GetFreeBlocks() const { return m_nFreeBlocks; }
    int GetPeak() const { return m_nPeak; }
    int GetStoreFailures() const { return m_nStoreFailures; }
    int GetBlockSize() const { return m_nBlockSize; }

private:
    // The first node of n consecutive free blocks in ring order from the cursor, or null.
    TNode* FindFreeRun(int nBlocks) const;

    char* m_pchBuffer;
    TNode* m_ptNodes;
    TNode* m_ptCursor;
    int m_nTotalSize;
    int m_nBlockSize;
    int m_nStoreFailures;
    int m_nPeak;
    int m_nBusy;
    int m_nFreeBlocks;
    int m_nBlockNum;
};

template <typename TManage, typename TLock>
class CTAapater {
public:
    CTAapater() : m_ptManage(new TManage), m_ptLock(new TLock) {}
    ~CTAapater() {
        delete m_ptManage;
        delete m_ptLock;
    }
    CTAapater(const CTAapater&) = delete;
    CTAapater& operator=(const CTAapater&) = delete;

    TManage* m_ptManage;
    TLock* m_ptLock;
};

typedef CTAapater<CMemoryManage, CLock> TManageAdapter;

enum EmFitPolicy { emNormalPolicy = 0 };

class CMemPolicy {
public:
    virtual ~CMemPolicy() = default;
    virtual TManageAdapter* Find(int nLen) = 0;
};

class CNormalPolicy : public CMemPolicy {
public:
    explicit CNormalPolicy(TManageAdapter* ptAdapters) : m_ptAdapters(ptAdapters) {}
    TManageAdapter* Find(int nLen) override;

private:
    TManageAdapter* m_ptAdapters;
};

class CPolicyFactory {
public:
    virtual ~CPolicyFactory() = default;
    void SetpManage(TManageAdapter* ptAdapters) { m_ptAdapters = ptAdapters; }
    TManageAdapter* FindSuitable(int nLen, EmFitPolicy emPolicy);

private:
    TManageAdapter* m_ptAdapters = nullptr;
};

class CMemoryPool : public CSingleton<CMemoryPool> {
public:
    static constexpr int kManagers = 5;

    // Becomes the one instance (set here: the base cannot name a derived object yet).
    CMemoryPool() {
        m_psSingleton = this;
        Init();
    }
    ~CMemoryPool() override;

    void Init();
    // Builds manager i from row i (block size, block count); 1 when one cannot be built.
    virtual int InitMemoryPool(int (*pnTable)[2]);
    virtual int InitMemoryPool();
    TManageAdapter* FindSuitable(int nLen);
    int InputData(const char* pchData, int nLen, char** ppchHandle);
    int GetData(const char* pchHandle, char* pchOut, int& nLen);
    void PrintManageInfo();

    int GetStoreFailures() const { return m_nStoreFailures.load(); }
    int GetFetchFailures() const { return m_nFetchFailures.load(); }
    CMemoryManage& Manager(int i) { return *m_atAdapter[i].m_ptManage; }

private:
    std::atomic<int> m_nStoreFailures{0};
    std::atomic<int> m_nFetchFailures{0};
    CPolicyFactory m_cFactory;
    TManageAdapter m_atAdapter[kManagers];
    struct {
        const char* m_pchFirst;
        const char* m_pchLast;
    } m_atRange[kManagers];
};

#endif
