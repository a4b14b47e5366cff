/*
 * Parses a body made of a terminal count byte followed, per terminal, by a raw TMt, an alias count
 * byte and alias records of source, length and text. It rebuilds one alias parameter per terminal
 * and hands it to the conference's terminal list.
 */
#include "control/handlers/video_alias.h"

#include <string.h>

#include <algorithm>
#include <memory>

namespace video_alias {

namespace {
constexpr int kMaxAliases = 10;
constexpr size_t kAliasWidth = 64;
}  // namespace

void Apply(CMcuSession* s, const CServMsg& m) {
    const u8* pbyBody = m.GetMsgBody();
    const u32 dwLen = m.GetMsgBodyLen();
    if (dwLen == 0) return;
    auto ptParam = std::make_unique<tagMcsMtVideoSrcAliasParam>();
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    CConf* pcConf = s->m_cConfTable[m.GetConfId()];
    if (pcConf == nullptr) return;
    const u32 dwMts = pbyBody[0];
    u32 dwPos = 1;
    bool bEnd = false;
    for (u32 t = 0; t < dwMts && !bEnd; ++t) {
        if (dwPos + sizeof(TMt) + 1 > dwLen) break;
        // One heap record is reused for every terminal and zeroed each time, so no alias of the
        // previous terminal survives.
        memset(static_cast<void*>(ptParam.get()), 0, sizeof *ptParam);
        memcpy(static_cast<void*>(&ptParam->m_tMt), pbyBody + dwPos, sizeof(TMt));
        const u32 dwAliases = pbyBody[dwPos + sizeof(TMt)];
        dwPos += sizeof(TMt) + 1;
        int nKept = 0;
        for (u32 k = 0; k < dwAliases; ++k) {
            // A truncated alias stops the whole parse, but the aliases kept so far for this
            // terminal are still stored below.
            if (dwPos + 2 > dwLen || dwPos + 2 + pbyBody[dwPos + 1] > dwLen) {
                bEnd = true;
                break;
            }
            const u8 bySrc = pbyBody[dwPos];
            const u32 dwText = pbyBody[dwPos + 1];
            dwPos += 2;
            if (nKept < kMaxAliases) {
                ptParam->m_tAlias.m_abySrcIdx[nKept] = bySrc;
                // A 100-byte text copies only 63 bytes, and the zeroed last byte terminates it.
                // The position still advances by all 100 bytes.
                memcpy(ptParam->m_tAlias.m_aachAlias[nKept], pbyBody + dwPos, std::min<u32>(dwText, kAliasWidth - 1));
                ++nKept;
            }
            dwPos += dwText;
        }
        ptParam->m_tAlias.m_byNum = static_cast<u8>(nKept);
        pcConf->UpdateMtList(ptParam.get(), 1);
    }
}

}  // namespace video_alias
