/*
 * zav_listbuf.h - CListBuffMgr: fixed-size blocks carved from one piece of storage; a
 * payload of up to 512 KiB is kept as a chain of blocks and handed back as a whole.
 * No lock: its owner calls it from one thread at a time.
 */
#ifndef SOURCE_MEDIA_ZAV_IMPL_ZAV_LISTBUF_H
#define SOURCE_MEDIA_ZAV_IMPL_ZAV_LISTBUF_H

#include "source/os/vorl_types.h"

namespace zav {

constexpr u32 kListBuffHeadSize = 12;
constexpr u32 kListBuffMaxPayload = 524288;

#pragma pack(push, 1)
/* A block: a 12-byte header directly followed by its data. */
typedef struct tagListBuffBlock {
    tagListBuffBlock* m_ptNext;
    u32 m_dwRealLen;
    u8 m_BlockData[1];
    u8* GetBuffPtr() { return m_BlockData; }
} TListBuffBlock;
#pragma pack(pop)
static_assert(__builtin_offsetof(TListBuffBlock, m_BlockData) == kListBuffHeadSize, "block header is 12 bytes");

class CListBuffMgr {
public:
    CListBuffMgr() = default;
    ~CListBuffMgr();
    CListBuffMgr(const CListBuffMgr&) = delete;
    CListBuffMgr& operator=(const CListBuffMgr&) = delete;

    BOOL32 Create(u32 dwBlockSize, u32 dwBlockNum);
    BOOL32 ReBuild(u32 dwBlockSize);
    void Close();
    TListBuffBlock* AllocOneBlock();
    TListBuffBlock* WriteBuff(u8* pbyBuff, u32 dwBuffSize);
    u32 GetBuffSize(TListBuffBlock* ptChain);
    u32 ReadBuff(TListBuffBlock* ptChain, u8* pbyOut);
    u32 FreeBuff(TListBuffBlock* ptChain);

    u32 GetBlockSize() const { return m_dwBlockSize; }
    u32 GetFreeBlocks() const { return m_dwFreeBlockNum; }
    u32 GetMinFreeBlocks() const { return m_dwMinFreeBlocks; }
    u32 GetTotalNum() const { return m_dwTotalNum; }
    u32 GetBuffCapacity() const { return m_dwBuffSize; }

private:
    void Carve(u32 dwCount);
    TListBuffBlock* BlockAt(u32 i) const;

    u32 m_dwBlockSize = 0;
    u8* m_pBuff = nullptr;
    u32 m_dwFreeBlockNum = 0;
    TListBuffBlock* m_ptFreeBuffList = nullptr;
    u32 m_dwMinFreeBlocks = 0;
    u32 m_dwBuffSize = 0;
    u32 m_dwTotalNum = 0;
};

}  // namespace zav

#endif /* SOURCE_MEDIA_ZAV_IMPL_ZAV_LISTBUF_H */
