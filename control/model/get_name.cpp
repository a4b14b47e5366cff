// Name tables of the data model's prints.
#include "control/model/get_name.h"

namespace {

// One value and its printable name; the tables below are arrays of these.
struct TNameRow {
    u8 byValue;
    const char* pszName;
};

template <size_t N>
const char* Lookup(const TNameRow (&atRows)[N], u8 byValue, const char* pszOther) {
    for (const TNameRow& tRow : atRows) {
        if (tRow.byValue == byValue) return tRow.pszName;
    }
    return pszOther;
}

constexpr TNameRow kMtManu[] = {
    {1, "Quor"}, {2, "NetMeeting"}, {3, "PolyCom"}, {4, "Quadway"}, {5, "Tandberg"},
    {6, "Sony"}, {7, "VCON"}, {8, "Radvision"}, {9, "Quor MCU"}, {10, "Penteview"},
};
constexpr TNameRow kBasChannelStatus[] = {{0, "Idle"}, {1, "Ready"}, {2, "Running"}};
constexpr TNameRow kBasVideoType[] = {
    {31, "H261"}, {33, "H262"}, {34, "H263"}, {97, "Mpeg4"}, {101, "H263+"}, {106, "H264"}, {255, "Null"},
};
constexpr TNameRow kBasAudioType[] = {
    {0, "PCMU"},   {2, "G721"},   {4, "G7231"},  {8, "PCMA"},           {9, "G722"},
    {13, "G7221"}, {15, "G728"},  {18, "G729"},  {96, "Mp3"},           {98, "G7221C"},
    {99, "G719"},  {102, "MPEG4 AAC LC"},        {103, "MPEG4 AAC LD"}, {255, "Null"},
};

}  // namespace

// An unlisted manufacturer code prints as "Unknown", while the three BAS tables give "" on a miss.
const char* CGetName::GetMtManu(u8 byManu) { return Lookup(kMtManu, byManu, "Unknown"); }
const char* CGetName::GetBasChannelStatus(u8 byStatus) { return Lookup(kBasChannelStatus, byStatus, ""); }
const char* CGetName::GetBasVideoType(u8 byType) { return Lookup(kBasVideoType, byType, ""); }
const char* CGetName::GetBasAudioType(u8 byType) { return Lookup(kBasAudioType, byType, ""); }

const char* CGetName::GetName(u8 byValue, u8 byKind) {
    // The kind selects the table: GetName(106, 3) gives "H264", but GetName(106, 4) gives ""
    // because the audio table has no 106.
    switch (byKind) {
        case 1: return GetMtManu(byValue);
        case 2: return GetBasChannelStatus(byValue);
        case 3: return GetBasVideoType(byValue);
        case 4: return GetBasAudioType(byValue);
        default: return "";
    }
}
