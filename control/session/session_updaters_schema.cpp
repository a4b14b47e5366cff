// The dispatching console's schemas of a conference (named plans of terminals): the
// names list and the data of one or all schemas.  Names are kept to 31 characters with
// their NUL; names and terminal counts are read only inside the body.
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/session/mcu_session.h"
#include "control/session/session_updaters.h"

using session_updaters::FindConf;
using session_updaters::StageBody;

namespace {

constexpr u32 kNameWire = 32;
constexpr size_t kNameMax = sizeof(tagVcsSchema::m_achName) - 1;

// Reads a name from nLen raw bytes as FixedText reads them, cut to kNameMax characters (the field
// size less the NUL). Both updaters compare names only in this form.
std::string NameOf(const u8* pby, size_t nLen) {
    const std::string_view s = FixedText(reinterpret_cast<const char*>(pby), nLen);
    return std::string(s.substr(0, kNameMax));
}
std::string NameOf(const tagVcsSchema& t) { return std::string(FixedText(t.m_achName)); }

// A schema from a data body: u8 N, N name bytes, u8 k, k terminals.  False when the name
// or the count is not inside the body; terminals only as far as whole ones are there.
bool ParseSchema(const u8* pbyBody, u32 dwLen, tagVcsSchema& tOut) {
    // Example: a body of 3,'a','b','c',2 followed by one and a half terminals' worth of bytes
    // passes the name check (1 + 3 + 1 = 5 bytes), claims 2 terminals and keeps 1, the only whole
    // one.
    if (dwLen < 1) return false;
    const u32 dwNameLen = pbyBody[0];
    if (1 + dwNameLen + 1 > dwLen) return false;
    SetFixedText(tOut.m_achName, NameOf(pbyBody + 1, dwNameLen).c_str());
    const u32 dwClaimed = pbyBody[1 + dwNameLen];
    const u8* pbyMts = pbyBody + 2 + dwNameLen;
    // The subtraction cannot wrap because the check above keeps 2 + dwNameLen within dwLen. A
    // count above the terminals present is cut down, not refused.
    const u32 dwNum = std::min<u32>(dwClaimed, (dwLen - 2 - dwNameLen) / sizeof(TMtVCSPlanAlias));
    tOut.m_vecMt.resize(dwNum);
    if (dwNum != 0) memcpy(static_cast<void*>(tOut.m_vecMt.data()), pbyMts, dwNum * sizeof(TMtVCSPlanAlias));
    return true;
}

}  // namespace

// Reconciles the stored schemas with the names list only when the counts differ. With fewer names,
// each stored schema not named is deleted; with more names, each named one not stored is appended
// with no terminals. Equal counts change nothing, even when the names differ. The body is staged
// in every case.
u32 CMcuSession::VcsUpdateSchema(CServMsg& cMsg, tagMcsParam& tParam) {
    const u8* pbyBody = cMsg.GetMsgBody();
    const u32 dwLen = cMsg.GetMsgBodyLen();
    if (dwLen >= 1) {
        // Each listed name takes kNameWire bytes after one count byte. Example: a count byte of 3
        // with 69 bytes after it gives min(3, 69 / 32) = 2 names.
        const u32 dwNum = std::min<u32>(pbyBody[0], (dwLen - 1) / kNameWire);
        std::vector<std::string> vecNames;
        for (u32 i = 0; i < dwNum; ++i) vecNames.push_back(NameOf(pbyBody + 1 + i * kNameWire, kNameWire));
        auto named = [&](const std::string& s) {
            return std::find(vecNames.begin(), vecNames.end(), s) != vecNames.end();
        };
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        if (CConf* pcConf = FindConf(m_cConfTable, cMsg.GetConfId())) {
            const size_t nStored = pcConf->GetSchemaNum();
            if (dwNum < nStored) {
                // Walks from the end so that a deletion shifts only schemas already checked.
                for (size_t i = nStored; i-- > 0;) {
                    if (!named(NameOf(*pcConf->GetSchema(i)))) pcConf->DeleteSchema(i);
                }
            } else if (dwNum > nStored) {
                // Stored names are taken once, before any adding, so each listed name is checked
                // against the schemas stored before this message.
                std::vector<std::string> vecStored;
                for (size_t i = 0; i < nStored; ++i) vecStored.push_back(NameOf(*pcConf->GetSchema(i)));
                for (const std::string& s : vecNames) {
                    if (std::find(vecStored.begin(), vecStored.end(), s) != vecStored.end()) continue;
                    tagVcsSchema tNew;
                    SetFixedText(tNew.m_achName, s.c_str());
                    pcConf->AddSchema(tNew);
                }
            }
        }
    }
    StageBody(*this, cMsg, tParam);
    return 0;
}

// Stores a whole schema by name. The first stored schema with that name is overwritten in place,
// later ones with the same name are deleted, and the schema is appended when none matched.
u32 CMcuSession::VcsUpdateOneSchemaData(CServMsg& cMsg, tagMcsParam& tParam) {
    auto ptNew = std::make_unique<tagVcsSchema>();
    if (ParseSchema(cMsg.GetMsgBody(), cMsg.GetMsgBodyLen(), *ptNew)) {
        const std::string sName = NameOf(*ptNew);
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        if (CConf* pcConf = FindConf(m_cConfTable, cMsg.GetConfId())) {
            bool bPlaced = false;
            for (size_t i = 0; i < pcConf->GetSchemaNum();) {
                if (NameOf(*pcConf->GetSchema(i)) != sName) {
                    ++i;
                } else if (!bPlaced) {
                    pcConf->SetSchema(i++, *ptNew);  // the first keeps its place
                    bPlaced = true;
                } else {
                    // No step here: the deletion moves the next schema into index i, and the bound
                    // is read again on each pass.
                    pcConf->DeleteSchema(i);
                }
            }
            if (!bPlaced) pcConf->AddSchema(*ptNew);
        }
    }
    StageBody(*this, cMsg, tParam);
    return 0;
}

// Appends the parsed schema only when no stored schema has its name; an existing one keeps its old
// terminals.
u32 CMcuSession::VcsUpdateSchemaData(CServMsg& cMsg, tagMcsParam& tParam) {
    auto ptNew = std::make_unique<tagVcsSchema>();
    if (ParseSchema(cMsg.GetMsgBody(), cMsg.GetMsgBodyLen(), *ptNew)) {
        const std::string sName = NameOf(*ptNew);
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        if (CConf* pcConf = FindConf(m_cConfTable, cMsg.GetConfId())) {
            bool bStored = false;
            for (size_t i = 0; i < pcConf->GetSchemaNum() && !bStored; ++i) {
                bStored = NameOf(*pcConf->GetSchema(i)) == sName;
            }
            if (!bStored) pcConf->AddSchema(*ptNew);
        }
    }
    StageBody(*this, cMsg, tParam);
    return 0;
}
