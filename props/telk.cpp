// The properties store: a whole INI document in memory.  Groups and keys are found by
// binary search over hash-sorted arrays; separate order arrays keep the document order
// for saving and for access by index.  Comments are kept in file form ("# text" lines).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "props/telk.h"
#include "props/telk_private.h"

namespace {

// Length cap used by DupTrim on every group, key and value copy, by NameOut when copying a name
// out, and by TelksGetString when it copies the default; TelksGetInt sizes its text buffer as this
// plus one.
const size_t kTextLimit = 4095;       // every text taken into the store
// AppendComment keeps a stored comment plus its terminator within this many bytes, and the load
// record's comment buffer holds this many characters plus one byte for the terminator.
const size_t kCommentBytes = 4095;    // a stored comment, terminator included
// Example: with 4090 bytes already stored, room is 4095 - 1 - 4090 = 4, which is below 5, so the
// new comment is dropped and AppendComment still returns 0.
const size_t kCommentMinRoom = 5;     // below this, a comment addition is dropped
// TelksLoadContent measures a text given with length 0 with strnlen up to one past this limit, so
// a text that reaches the limit is rejected without being read further.
const uint32_t kMeasureLimit = 4193280;
// Passed to ZFileInit by TelksLoadPath and TelksSavePath.
const uint32_t kPathTimeoutUs = 500000;

// Order elements and the heads of groups and entries share one layout: hash, then name.
struct ZOrder {
    uint32_t dwHash;
    char* pszName;
};
static_assert(sizeof(ZOrder) == 16, "order elements are 16 bytes");

// Key, value and comment are owned blocks; the comment is kept in file form. byCase records the
// case mode in force when the entry was stored, and CompareHeads uses it together with the
// lookup's mode.
struct ZEntry {
    uint32_t dwHash;
    char* pszKey;
    char* pszComment;
    uint8_t byCase;
    char* pszValue;
};

// ptEntries is kept sorted by ZEntryCompare for lookup, and ptKeyOrder keeps the keys in insertion
// order for saving and for access by index.
struct ZGroup {
    uint32_t dwHash;
    char* pszName;
    char* pszComment;
    uint8_t byCase;
    ZArray* ptEntries;
    ZArray* ptKeyOrder;
};

// These checks let NodeOfOrder and the serializer read a group or an entry through a ZOrder
// pointer.
static_assert(offsetof(ZGroup, pszName) == offsetof(ZOrder, pszName), "group head matches an order element");
static_assert(offsetof(ZEntry, pszKey) == offsetof(ZOrder, pszName), "entry head matches an order element");

}  // namespace

// ptGroups is sorted by ZGroupComp and ptGroupOrder keeps insertion order. tOptions holds the
// caller's settings and the flags a load sets. dwSavedLength and dwWritten are set by
// TelksSaveFile and read afterwards by TelksSavePath.
struct tagTelks {
    ZArray* ptGroups;
    ZArray* ptGroupOrder;
    ZIniOptions tOptions;
    uint32_t dwSavedLength;
    uint32_t dwWritten;
};

namespace {

uint8_t CaseMode(const Telks* store) { return ZIniCaseSensitive(&store->tOptions) ? 1 : 0; }

// Mode 1 hashes with ZStrHash and mode 0 with ZStrHashCase, so a lookup must use the same mode
// that was used for storing, or the hashes will not line up.
uint32_t NameHash(const char* name, uint8_t caseSensitive) {
    return caseSensitive ? ZStrHash(name) : ZStrHashCase(name);
}

// Hash decides first: hashes 5 and 9 give -1 without reading either name. Only on equal hashes are
// the names compared, with strcmp when both sides are case-sensitive and with strcasecmp
// otherwise.
int CompareHeads(uint32_t hashA, const char* nameA, uint8_t caseA, uint32_t hashB, const char* nameB, uint8_t caseB) {
    if (hashA != hashB) return hashA < hashB ? -1 : 1;
    return (caseA && caseB) ? strcmp(nameA, nameB) : strcasecmp(nameA, nameB);
}

int ZGroupComp(const void* a, const void* b) {
    const ZGroup* x = static_cast<const ZGroup*>(a);
    const ZGroup* y = static_cast<const ZGroup*>(b);
    return CompareHeads(x->dwHash, x->pszName, x->byCase, y->dwHash, y->pszName, y->byCase);
}

int ZEntryCompare(const void* a, const void* b) {
    const ZEntry* x = static_cast<const ZEntry*>(a);
    const ZEntry* y = static_cast<const ZEntry*>(b);
    return CompareHeads(x->dwHash, x->pszKey, x->byCase, y->dwHash, y->pszKey, y->byCase);
}

// Returns null when the array refuses the index, so callers treat a null node as out of range.
void* Node(const ZArray* array, int index) {
    void* node = nullptr;
    return ZArrayGetNode(array, &node, index) == 0 ? node : nullptr;
}

// A failed size query counts as 0, so loops over an absent array do not run.
int Count(const ZArray* array) {
    int count = 0;
    return ZArrayGetSize(array, &count) == 0 ? count : 0;
}

// Index of the group / entry equal to the lookup record, or -1.
int FindIndex(const ZArray* array, const void* lookup) {
    // A null array gives -1. The search relies on the comparer that was set on the array when it
    // was created.
    int index = 0;
    return array != nullptr && ZArrayFind(array, lookup, &index) == 0 ? index : -1;
}

int FindGroupIndex(const Telks* store, const char* name) {
    uint8_t mode = CaseMode(store);
    // Only the hash, name and case fields take part in comparison. The const_cast is needed only
    // because the record type holds a non-const pointer; the name is not written.
    ZGroup lookup = {NameHash(name, mode), const_cast<char*>(name), nullptr, mode, nullptr, nullptr};
    return FindIndex(store->ptGroups, &lookup);
}

ZGroup* FindGroup(const Telks* store, const char* name) {
    int index = FindGroupIndex(store, name);
    return index < 0 ? nullptr : static_cast<ZGroup*>(Node(store->ptGroups, index));
}

int FindEntryIndex(const Telks* store, const ZGroup* group, const char* key) {
    uint8_t mode = CaseMode(store);
    // Same lookup record as for groups, built with the key.
    ZEntry lookup = {NameHash(key, mode), const_cast<char*>(key), nullptr, mode, nullptr};
    return FindIndex(group->ptEntries, &lookup);
}

ZEntry* FindEntry(const Telks* store, const ZGroup* group, const char* key) {
    int index = FindEntryIndex(store, group, key);
    return index < 0 ? nullptr : static_cast<ZEntry*>(Node(group->ptEntries, index));
}

// The group or entry that an order element names: the one holding the same name text.
// Found by its hash, so it does not depend on the case mode now in force.
void* NodeOfOrder(const ZArray* sorted, const ZOrder* order) {
    // Lower-bound search on the hash alone. Example: for hashes [3,7,7,9] and an order hash of 7,
    // low ends at 1, and the scan below checks index 1 and index 2, then stops at 9.
    int low = 0;
    int high = Count(sorted);
    while (low < high) {
        int mid = low + (high - low) / 2;
        if (static_cast<ZOrder*>(Node(sorted, mid))->dwHash < order->dwHash) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    for (int i = low; i < Count(sorted); ++i) {
        ZOrder* head = static_cast<ZOrder*>(Node(sorted, i));
        if (head->dwHash != order->dwHash) break;
        // Comparing pointers rather than text tells apart names that hash alike, and it works
        // whatever the case mode is now.
        if (head->pszName == order->pszName) return head;
    }
    return nullptr;
}

// Index in an order array of the element with this hash and exactly this text, or -1.
int OrderIndex(const ZArray* order, uint32_t hash, const char* name) {
    // Order arrays are unsorted, so the search is linear; strcmp requires the exact text, not a
    // case-folded match.
    for (int i = 0; i < Count(order); ++i) {
        ZOrder* o = static_cast<ZOrder*>(Node(order, i));
        if (o->dwHash == hash && strcmp(o->pszName, name) == 0) return i;
    }
    return -1;
}

// Trimmed copy of at most 4095 characters, owning its block.
char* DupTrim(const char* text) {
    // The copy is cut at the cap before Trim, so trimming works on at most 4095 characters.
    char* copy = ZStrNDup(text, static_cast<uint32_t>(kTextLimit), nullptr);
    if (copy != nullptr) Trim(copy);
    return copy;
}

// The pointer is nulled so later code that tests it sees no text.
void FreeText(char** text) {
    ZSFree(*text, nullptr);
    *text = nullptr;
}

// Frees the strings of every entry, then both arrays, then the group's own name and comment.
// EnsureGroup also uses it on a local group record that was never stored.
void ZGroupDestroyData(ZGroup* group) {
    for (int i = 0; i < Count(group->ptEntries); ++i) {
        ZEntry* entry = static_cast<ZEntry*>(Node(group->ptEntries, i));
        FreeText(&entry->pszKey);
        FreeText(&entry->pszValue);
        FreeText(&entry->pszComment);
    }
    ZArrayDestroy(&group->ptEntries);
    ZArrayDestroy(&group->ptKeyOrder);
    FreeText(&group->pszName);
    FreeText(&group->pszComment);
}

// Finds the group of a trimmed name (taking ownership of the copy) or creates it.
int EnsureGroup(Telks* store, char* name, ZGroup** out) {
    *out = FindGroup(store, name);
    // The group already exists, so the caller's copy of the name is freed here; either way,
    // ownership of the name has passed to this function.
    if (*out != nullptr) {
        ZSFree(name, nullptr);
        return 0;
    }
    uint8_t mode = CaseMode(store);
    // ZArrayAdd stores a copy of this record; the local record keeps the same pointers, which is
    // why the cleanup below can go through it.
    ZGroup group = {NameHash(name, mode), name, nullptr, mode, nullptr, nullptr};
    if (ZArrayInit(&group.ptEntries, sizeof(ZEntry)) != 0 || ZArrayInit(&group.ptKeyOrder, sizeof(ZOrder)) != 0) {
        ZGroupDestroyData(&group);
        return TELKS_SET_NO_MEMORY;
    }
    ZArraySetComparer(group.ptEntries, ZEntryCompare);
    // If adding fails, the arrays and the name are freed through the local record.
    if (ZArrayAdd(store->ptGroups, &group) != 0) {
        ZGroupDestroyData(&group);
        return TELKS_SET_ADD_GROUP;
    }
    // The order element shares the group's name buffer; NodeOfOrder depends on that pointer being
    // the same.
    ZOrder order = {group.dwHash, name};
    if (ZArrayAdd(store->ptGroupOrder, &order) != 0) {
        // Rolls back the sorted insert so that no group is left without an order element, then
        // frees the group's data through the local record.
        int index = FindIndex(store->ptGroups, &group);
        if (index >= 0) ZArrayRemove(store->ptGroups, index);
        ZGroupDestroyData(&group);
        return TELKS_SET_ADD_GROUP_ORDER;
    }
    *out = FindGroup(store, name);
    // The pointer is fetched again from the array rather than taken from the local record, so the
    // caller gets the stored copy.
    return *out == nullptr ? TELKS_SET_GROUP_LOST : 0;
}

// Adds a new entry (taking ownership of key and value).
int AddEntry(Telks* store, ZGroup* group, char* key, char* value) {
    // Key and value are freed by TelksSetString, not here, when this returns an error.
    uint8_t mode = CaseMode(store);
    ZEntry entry = {NameHash(key, mode), key, nullptr, mode, value};
    if (ZArrayAdd(group->ptEntries, &entry) != 0) return TELKS_SET_ADD_KEY;
    ZOrder order = {entry.dwHash, key};
    // If the order insert fails, the sorted insert is undone, so both arrays keep the same set of
    // entries.
    if (ZArrayAdd(group->ptKeyOrder, &order) != 0) {
        int index = FindIndex(group->ptEntries, &entry);
        if (index >= 0) ZArrayRemove(group->ptEntries, index);
        return TELKS_SET_ADD_KEY;
    }
    return 0;
}

// File form to compact form: comment characters and leading blanks of every line and
// every CR dropped, final LFs removed unless there is nothing else.
char* TelksCompactComment(const char* text) {
    // Example: "# a\r\n#  b\n\n" becomes "a\nb". The CR is dropped, the marks and blanks at each
    // line start are skipped, and the trailing LFs are cut.
    ZTextBuffer out;
    bool lineStart = true;
    for (const char* p = text; *p != 0; ++p) {
        char c = *p;
        if (c == '\r') continue;
        // Repeated marks and blanks are all skipped, so "# # x" becomes "x". A blank after text on
        // a line is kept.
        if (lineStart && (c == ' ' || c == '\t' || c == '#' || c == ';')) continue;
        out.Append(p, 1);
        lineStart = c == '\n';
    }
    size_t kept = out.dwLength;
    while (kept > 0 && out.pText[kept - 1] == '\n') --kept;
    // A text made only of LFs keeps them, because kept reaches 0 and the text is left as it is.
    if (kept > 0 && kept < out.dwLength) {
        out.dwLength = kept;
        out.pText[kept] = 0;
    }
    return out.Release();
}

// Compact form to file form: "# " + line + LF for every line, CR dropped.
char* TelksExpandComment(const char* text) {
    // Example: "a\nb" becomes "# a\n# b\n". The do-while makes an empty text become "# \n", and a
    // final LF adds no extra empty line.
    ZTextBuffer out;
    const char* p = text;
    do {
        out.Append("# ", 2);
        while (*p != 0 && *p != '\n') {
            if (*p != '\r') out.Append(p, 1);
            ++p;
        }
        out.Append("\n", 1);
        if (*p == '\n') ++p;
    } while (*p != 0);
    return out.Release();
}

// Appends a compact comment to a stored one, the whole within 4095 bytes.
int AppendComment(char** stored, const char* compact, int expandFailure, int memoryFailure) {
    // A null from either conversion stands for a failure to build the text.
    char* expanded = TelksExpandComment(compact);
    if (expanded == nullptr) return expandFailure;
    size_t have = *stored == nullptr ? 0 : strlen(*stored);
    // room counts the bytes that may still be added so that the total plus its terminator stays
    // within 4095. Examples: with 4000 stored, room is 94; with 4094 stored, room is 0.
    size_t room = have + 1 >= kCommentBytes ? 0 : kCommentBytes - 1 - have;
    if (room < kCommentMinRoom) {
        ZSFree(expanded, nullptr);
        return 0;
    }
    size_t add = strlen(expanded);
    // Example: with room 10 and an expansion of 20 bytes, the first 10 bytes are kept and the
    // tenth is set to LF.
    if (add > room) {  // keep what fits and still end on a line end
        add = room;
        expanded[add - 1] = '\n';
    }
    // The new block holds the old text, the addition and a terminator; the old block is freed only
    // after the copy succeeds.
    char* joined = static_cast<char*>(ZSAlloc(static_cast<uint32_t>(have + add + 1), nullptr));
    if (joined == nullptr) {
        ZSFree(expanded, nullptr);
        return memoryFailure;
    }
    if (have > 0) memcpy(joined, *stored, have);
    memcpy(joined + have, expanded, add);
    joined[have + add] = 0;
    ZSFree(expanded, nullptr);
    ZSFree(*stored, nullptr);
    *stored = joined;
    return 0;
}

// Hands a stored comment out in compact form.
int CommentOut(const char* stored, char* buffer, int size, int memoryFailure) {
    // A group or entry without a comment is handed out as an empty string.
    char* compact = TelksCompactComment(stored == nullptr ? "" : stored);
    if (compact == nullptr) return memoryFailure;
    int result = 0;
    if (buffer == nullptr) {
        // Without a buffer, the result is the negated size the caller needs, terminator included:
        // "a\nb" gives -4.
        result = -static_cast<int>(strlen(compact) + 1);
    } else {
        ZStrCopyOut(buffer, size, compact, SIZE_MAX);
    }
    ZSFree(compact, nullptr);
    return result;
}

// A name handed out: the complement of its length without a buffer.
int NameOut(const char* name, char* buffer, int size) {
    // ~len equals -(len+1), so "abc" gives -4, the same size convention that CommentOut uses.
    if (buffer == nullptr) return ~static_cast<int>(strlen(name));
    ZStrCopyOut(buffer, size, name, kTextLimit);
    return 0;
}

// Writes the document into `out` (null: only measures); returns its length.
size_t TelksSerialize(const Telks* store, char* out) {
    // Called twice by the save functions: first with a null out to measure the length, then to
    // write. Both calls must walk the same data so that the lengths agree.
    size_t length = 0;
    auto put = [&](const char* text) {
        size_t n = strlen(text);
        if (out != nullptr) memcpy(out + length, text, n);
        length += n;
    };
    for (int g = 0; g < Count(store->ptGroupOrder); ++g) {
        // Groups are visited in insertion order. An order element that finds no group is skipped.
        // Stored comments are already in file form, ending with an LF, so they are written as they
        // are.
        const ZGroup* group = static_cast<ZGroup*>(NodeOfOrder(store->ptGroups, static_cast<ZOrder*>(Node(store->ptGroupOrder, g))));
        if (group == nullptr) continue;
        if (group->pszComment != nullptr) put(group->pszComment);
        put("[");
        put(group->pszName);
        put("]\n");
        for (int k = 0; k < Count(group->ptKeyOrder); ++k) {
            const ZEntry* entry = static_cast<ZEntry*>(NodeOfOrder(group->ptEntries, static_cast<ZOrder*>(Node(group->ptKeyOrder, k))));
            if (entry == nullptr) continue;
            if (entry->pszComment != nullptr) put(entry->pszComment);
            put(entry->pszKey);
            put("=");
            put(entry->pszValue);
            put("\n");
        }
    }
    return length;
}

// What a load keeps while the scanner runs over the text.
struct TelksLoadRecord {
    // The scanner must stay the first member: the callbacks receive a scanner pointer and cast it
    // back to the whole record.
    ZIniScanner tScanner;
    Telks* ptStore;
    // The line number of the last group, entry and comment seen; the negative starting values can
    // never equal a real line number.
    int64_t nGroupLine;
    int64_t nEntryLine;
    int64_t nCommentLine;
    // Pointers to the current group name and key, as passed in by the scanner.
    const char* pszGroup;
    const char* pszKey;
    // Holds the text of consecutive comment lines until it is attached; one extra byte leaves room
    // for the terminator.
    char achComment[kCommentBytes + 1];
    uint32_t dwCommentLength;
};

// With this value, nCommentLine + 1 is -99, which no unsigned line number matches, so no
// attachment follows a reset.
const int64_t kNoCommentLine = -100;

// Comment text read before the first named group is dropped, but the buffer is still reset.
void AttachComment(TelksLoadRecord* r, bool toKey) {
    // Comment text is copied in without a terminator, so one is added here before conversion.
    r->achComment[r->dwCommentLength] = 0;
    char* compact = TelksCompactComment(r->achComment);
    if (compact != nullptr && r->pszGroup != nullptr && r->pszGroup[0] != 0) {
        if (toKey) {
            TelksAddKeyComment(r->ptStore, r->pszGroup, r->pszKey, compact);
        } else {
            TelksAddGroupComment(r->ptStore, r->pszGroup, compact);
        }
    }
    ZSFree(compact, nullptr);
    r->dwCommentLength = 0;
    r->nCommentLine = kNoCommentLine;
}

void TelksOnScanGroup(uint32_t line, const char* name, ZIniScanner* scanner) {
    TelksLoadRecord* r = reinterpret_cast<TelksLoadRecord*>(scanner);
    r->nGroupLine = line;
    r->pszGroup = name;
    if (line == r->nCommentLine + 1) AttachComment(r, false);
}

void TelksOnScanEntry(uint32_t line, const char* key, const char* value, ZIniScanner* scanner) {
    TelksLoadRecord* r = reinterpret_cast<TelksLoadRecord*>(scanner);
    r->pszKey = key;
    // Entries seen before any named group are not stored.
    if (r->pszGroup != nullptr && r->pszGroup[0] != 0) TelksSetString(r->ptStore, r->pszGroup, key, value);
    r->nEntryLine = line;
    // The value is stored before the comment is attached, because TelksAddKeyComment needs the
    // entry to exist.
    if (line == r->nCommentLine + 1) AttachComment(r, true);
}

void TelksOnScanComment(uint32_t line, const char* text, ZIniScanner* scanner) {
    TelksLoadRecord* r = reinterpret_cast<TelksLoadRecord*>(scanner);
    // The copy stops at the buffer size, so once the buffer is full, further comment text is
    // dropped.
    size_t room = kCommentBytes - r->dwCommentLength;
    size_t n = strnlen(text, room);
    memcpy(r->achComment + r->dwCommentLength, text, n);
    r->dwCommentLength += static_cast<uint32_t>(n);
    r->nCommentLine = line;
    // A comment on the same line as a header or an entry attaches to that header or entry. Text
    // from earlier comment lines that has not been attached is joined with it, because the buffer
    // is cleared only by an attachment.
    if (line == r->nGroupLine) {
        AttachComment(r, false);
    } else if (line == r->nEntryLine) {
        AttachComment(r, true);
    }
}

// Scans a terminated text of `length` bytes that the load owns.
void TelksScanText(Telks* store, char* text, size_t length) {
    // Flags set by an earlier load are cleared; the scanner reaches the options through ptOptions.
    store->tOptions.byFileCaseSet = 0;
    store->tOptions.byFileInlineSet = 0;
    // The record carries a buffer of about 4 KB, so it is allocated rather than placed on the
    // stack.
    TelksLoadRecord* r = static_cast<TelksLoadRecord*>(ZSAlloc(sizeof(TelksLoadRecord), nullptr));
    if (r == nullptr) return;
    memset(r, 0, sizeof *r);
    r->tScanner.pfOnComment = TelksOnScanComment;
    r->tScanner.pfOnGroup = TelksOnScanGroup;
    r->tScanner.pfOnEntry = TelksOnScanEntry;
    r->tScanner.ptOptions = &store->tOptions;
    r->ptStore = store;
    r->nGroupLine = -200;
    r->nEntryLine = -300;
    r->nCommentLine = kNoCommentLine;
    // The length passed includes the terminator.
    ZIniScan(text, static_cast<uint32_t>(length + 1), &r->tScanner);
    ZSFree(r, nullptr);
}

// A negative value means the setting is absent, and its value is stored as 0.
void SetSetting(uint8_t* present, uint32_t* value, int wanted) {
    *present = wanted >= 0 ? 1 : 0;
    *value = wanted >= 0 ? static_cast<uint32_t>(wanted) : 0;
}

// Whether the caller's setting for the word matches it; `orDefault` also counts an
// absent setting when the word names the default.
int MatchesOption(const Telks* store, const char* word, bool orDefault) {
    if (store == nullptr) return 0;
    const ZIniWord* w = ZIniFindWord(word, word == nullptr ? 0 : strlen(word));
    if (w == nullptr) return 0;
    const ZIniOptions& o = store->tOptions;
    uint8_t present = w->eSetting == ZINI_SETTING_CASE ? o.byCallerCaseSet : o.byCallerInlineSet;
    uint32_t value = w->eSetting == ZINI_SETTING_CASE ? o.dwCallerCase : o.dwCallerInline;
    // A word whose value is negative names the absent setting, so it matches only when nothing has
    // been set.
    if (w->nValue < 0) return present ? 0 : 1;
    if (present) return value == static_cast<uint32_t>(w->nValue) ? 1 : 0;
    // Example: with no case setting, a case word of value 1 matches through TelksHasConfig but not
    // through TelksHasOption.
    return orDefault && w->nValue == 1 ? 1 : 0;  // both settings default to 1
}

}  // namespace

extern "C" {

// A negative caseMode leaves the case setting absent, 0 turns it off, and any other value sets 1,
// so 7 counts as 1.
int TelksInit(Telks** store, int caseMode) {
    if (store == nullptr) return TELKS_INIT_NO_OUT;
    Telks* s = static_cast<Telks*>(ZSAlloc(sizeof(Telks), nullptr));
    if (s == nullptr) return TELKS_INIT_NO_MEMORY;
    memset(s, 0, sizeof *s);
    if (ZArrayInit(&s->ptGroups, sizeof(ZGroup)) != 0) {
        ZSFree(s, nullptr);
        return TELKS_INIT_GROUPS;
    }
    ZArraySetComparer(s->ptGroups, ZGroupComp);
    if (ZArrayInit(&s->ptGroupOrder, sizeof(ZOrder)) != 0) {
        ZArrayDestroy(&s->ptGroups);
        ZSFree(s, nullptr);
        return TELKS_INIT_ORDER;
    }
    // Only the case setting is taken from the arguments; the inline setting starts absent, because
    // of the memset.
    SetSetting(&s->tOptions.byCallerCaseSet, &s->tOptions.dwCallerCase, caseMode < 0 ? -1 : caseMode == 0 ? 0 : 1);
    *store = s;
    return 0;
}

// The caller's pointer is nulled before the data is freed, and the struct is zeroed before its
// block is released.
void TelksDestroy(Telks** store) {
    if (store == nullptr || *store == nullptr) return;
    Telks* s = *store;
    *store = nullptr;
    for (int i = 0; i < Count(s->ptGroups); ++i) ZGroupDestroyData(static_cast<ZGroup*>(Node(s->ptGroups, i)));
    ZArrayDestroy(&s->ptGroups);
    ZArrayDestroy(&s->ptGroupOrder);
    memset(s, 0, sizeof *s);
    ZSFree(s, nullptr);
}

// Words that ZIniFindWord does not know are ignored.
void TelksSetOption(Telks* store, const char* word) {
    if (store == nullptr || word == nullptr) return;
    const ZIniWord* w = ZIniFindWord(word, strlen(word));
    if (w == nullptr) return;
    ZIniOptions& o = store->tOptions;
    if (w->eSetting == ZINI_SETTING_CASE) {
        SetSetting(&o.byCallerCaseSet, &o.dwCallerCase, w->nValue);
    } else {
        SetSetting(&o.byCallerInlineSet, &o.dwCallerInline, w->nValue);
    }
}

int TelksHasOption(Telks* store, const char* word) { return MatchesOption(store, word, false); }

int TelksHasConfig(Telks* store, const char* word) { return MatchesOption(store, word, true); }

// A load merges into the store: existing keys get their values replaced through TelksSetString,
// and comments are appended.
int TelksLoadFile(Telks* store, ZFile* file) {
    if (store == nullptr) return TELKS_LOADFILE_NO_STORE;
    if (file == nullptr) return TELKS_LOADFILE_NO_FILE;
    char* text = nullptr;
    size_t length = 0;
    switch (ZFileReadAll(file, TELK_MAX_TEXT, &text, &length)) {
        case 0:
            break;
        case ZFILE_READALL_TOO_LARGE:
            return TELKS_LOADFILE_TOO_LARGE;
        case ZFILE_READALL_NO_MEMORY:
            return TELKS_LOADFILE_NO_MEMORY;
        case ZFILE_READALL_SEEK:
            return TELKS_LOADFILE_SEEK;
        case ZFILE_READALL_SHORT:
            return TELKS_LOADFILE_SHORT_READ;
        default:
            return TELKS_LOADFILE_NO_SIZE;
    }
    // A read that succeeds but yields no text leaves the store unchanged.
    if (text == nullptr) return 0;
    TelksScanText(store, text, length);
    ZSFree(text, nullptr);
    return 0;
}

int TelksLoadPath(Telks* store, const char* path) {
    if (store == nullptr) return TELKS_LOADPATH_NO_STORE;
    if (path == nullptr) return TELKS_LOADPATH_NO_PATH;
    struct stat status;
    // A file that does not exist counts as an empty load and returns 0; other stat failures go on
    // to the open attempt.
    if (stat(path, &status) != 0 && errno == ENOENT) return 0;
    ZFile* file = nullptr;
    if (ZFileInit(&file, path, "rb", kPathTimeoutUs) != 0) return TELKS_LOADPATH_OPEN;
    int result = TelksLoadFile(store, file);
    ZFileDestroy(&file);
    return result;
}

int TelksLoadContent(Telks* store, const char* text, uint32_t length) {
    if (store == nullptr) return TELKS_LOADCONTENT_NO_STORE;
    if (text == nullptr) return TELKS_LOADCONTENT_NO_TEXT;
    // A length of 0 asks for the text to be measured up to its terminator.
    if (length == 0) {
        size_t measured = strnlen(text, kMeasureLimit + 1);
        if (measured > kMeasureLimit) return TELKS_LOADCONTENT_TOO_LARGE;
        length = static_cast<uint32_t>(measured);
    }
    if (length > TELK_MAX_TEXT) return TELKS_LOADCONTENT_TOO_LARGE;
    // An empty text returns 0 and loads nothing.
    if (length == 0) return 0;
    // The scan gets a terminated copy of its own, because the caller's text may not be terminated
    // at length.
    char* copy = static_cast<char*>(ZSAlloc(length + 1, nullptr));
    if (copy == nullptr) return TELKS_LOADCONTENT_NO_MEMORY;
    memcpy(copy, text, length);
    copy[length] = 0;
    TelksScanText(store, copy, length);
    ZSFree(copy, nullptr);
    return 0;
}

int TelksSaveFile(Telks* store, ZFile* file) {
    if (store == nullptr) return TELKS_SAVEFILE_NO_STORE;
    if (file == nullptr) return TELKS_SAVEFILE_NO_FILE;
    // First pass only measures, so the buffer can be allocated at the exact size.
    size_t length = TelksSerialize(store, nullptr);
    if (length >= UINT32_MAX) return TELKS_SAVEFILE_BUILD;
    char* text = static_cast<char*>(ZSAlloc(static_cast<uint32_t>(length + 1), nullptr));
    if (text == nullptr) return TELKS_SAVEFILE_NO_MEMORY;
    // The written length must equal the measured one, or the save fails.
    if (TelksSerialize(store, text) != length) {
        ZSFree(text, nullptr);
        return TELKS_SAVEFILE_BUILD;
    }
    text[length] = 0;
    store->dwSavedLength = static_cast<uint32_t>(length);
    store->dwWritten = 0;
    int result = 0;
    char* current = nullptr;
    size_t currentLength = 0;
    // The file is left untouched when its current content already equals the text, byte for byte
    // and in length.
    bool unchanged = ZFileReadAll(file, length, &current, &currentLength) == 0 && currentLength == length &&
                     (length == 0 || memcmp(current, text, length) == 0);
    ZSFree(current, nullptr);
    if (!unchanged) {
        // dwWritten is set only after a successful replace; TelksSavePath reads it to decide
        // whether to truncate.
        int replaced = ZFileReplaceContent(file, text, length);
        if (replaced == ZFILE_REPLACE_SEEK) {
            result = TELKS_SAVEFILE_SEEK;
        } else if (replaced != 0) {
            result = TELKS_SAVEFILE_SHORT_WRITE;
        } else {
            store->dwWritten = 1;
        }
    }
    ZSFree(text, nullptr);
    return result;
}

// Opens the file for reading and writing, saves through TelksSaveFile, and truncates it to the
// saved length only when new text was written.
int TelksSavePath(Telks* store, const char* path) {
    if (store == nullptr) return TELKS_SAVEPATH_NO_STORE;
    if (path == nullptr) return TELKS_SAVEPATH_NO_PATH;
    ZFile* file = nullptr;
    if (ZFileInit(&file, path, "rb+", kPathTimeoutUs) != 0) return TELKS_SAVEPATH_OPEN;
    int result = TelksSaveFile(store, file);
    // A replaced file already ends with the text; an in-place write is cut here.
    if (result == 0 && store->dwWritten) result = ZFileTruncate(file, store->dwSavedLength);
    ZFileDestroy(&file);
    return result;
}

// Returns the size needed, terminator included. An empty store with no buffer returns 0. Example:
// for a length of 10 and a size of 5, the buffer becomes an empty string and 11 is returned.
int TelksSaveContent(Telks* store, char* buffer, uint32_t size) {
    if (store == nullptr) return TELKS_SAVECONTENT_NO_STORE;
    size_t length = TelksSerialize(store, nullptr);
    int needed = static_cast<int>(length + 1);
    if (buffer == nullptr) return length == 0 ? 0 : needed;
    if (size < length + 1) {
        if (size > 0) buffer[0] = 0;
        return needed;
    }
    TelksSerialize(store, buffer);
    buffer[length] = 0;
    return needed;
}

// The default is copied first, so the buffer holds it whenever the function returns 1 (no group)
// or 2 (no key).
int TelksGetString(Telks* store, const char* group, const char* key, const char* defaultText, char* buffer,
                   int size) {
    if (store == nullptr) return TELKS_GET_NO_STORE;
    if (group == nullptr) return TELKS_GET_NO_GROUP;
    if (key == nullptr) return TELKS_GET_NO_KEY;
    ZStrCopyOut(buffer, size, defaultText, kTextLimit);
    ZGroup* g = FindGroup(store, group);
    if (g == nullptr) return 1;
    ZEntry* e = FindEntry(store, g, key);
    if (e == nullptr) return 2;
    // Found values use the NameOut convention: 0 with a buffer, or the complement of the length
    // without one.
    return NameOut(e->pszValue, buffer, size);
}

// value keeps defaultValue unless the key is found.
int TelksGetInt(Telks* store, const char* group, const char* key, int defaultValue, int* value) {
    if (value == nullptr) return TELKS_GETINT_NO_OUT;
    *value = defaultValue;
    char text[kTextLimit + 1];
    int result = TelksGetString(store, group, key, nullptr, text, sizeof text);
    // strtol reads a leading decimal number, so "12abc" gives 12 and a text with no digits gives
    // 0.
    if (result == 0) *value = static_cast<int>(strtol(text, nullptr, 10));
    return result;
}

int TelksSetString(Telks* store, const char* group, const char* key, const char* value) {
    if (store == nullptr) return TELKS_SET_NO_STORE;
    if (group == nullptr) return TELKS_SET_NO_GROUP;
    if (key == nullptr) return TELKS_SET_NO_KEY;
    if (value == nullptr) return TELKS_SET_NO_VALUE;
    // A line end would become lines of the caller's choosing when the store is saved.
    if (ZStrHasLineEnd(group) || ZStrHasLineEnd(key) || ZStrHasLineEnd(value)) return TELKS_SET_LINE_END;
    // The trimmed copies are what get stored and compared, so " a " and "a" name the same key.
    char* g = DupTrim(group);
    if (g == nullptr) return TELKS_SET_COPY_GROUP;
    char* k = DupTrim(key);
    if (k == nullptr) {
        ZSFree(g, nullptr);
        return TELKS_SET_COPY_KEY;
    }
    char* v = DupTrim(value);
    int result = 0;
    ZGroup* target = nullptr;
    if (v == nullptr) {
        result = TELKS_SET_COPY_VALUE;
        goto out_key;
    }
    // The check runs after trimming, so a key made only of blanks is also rejected.
    if (k[0] == 0) {  // an empty key would not survive a save and a load
        result = TELKS_SET_EMPTY_KEY;
        goto out_value;
    }
    // EnsureGroup takes over g whether it succeeds or fails, so g is nulled before any exit
    // through the cleanup labels.
    result = EnsureGroup(store, g, &target);
    g = nullptr;  // owned by the store now, or freed
    if (result != 0) goto out_value;
    {
        ZEntry* entry = FindEntry(store, target, k);
        // For an existing key only the value is replaced; its comment and position in the key
        // order stay as they were, and the new key copy is freed.
        if (entry != nullptr) {
            ZSFree(entry->pszValue, nullptr);
            entry->pszValue = v;
            ZSFree(k, nullptr);
            return 0;
        }
    }
    result = AddEntry(store, target, k, v);
    if (result == 0) return 0;
out_value:
    ZSFree(v, nullptr);
out_key:
    ZSFree(k, nullptr);
    ZSFree(g, nullptr);
    return result;
}

// 16 bytes hold any 32-bit int in decimal, for example "-2147483648" with its terminator.
int TelksSetInt(Telks* store, const char* group, const char* key, int value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return TelksSetString(store, group, key, text);
}

// A missing store, group or key is treated as nothing to remove and returns 0.
int TelksRemoveKey(Telks* store, const char* group, const char* key) {
    if (store == nullptr || group == nullptr || key == nullptr) return 0;
    ZGroup* g = FindGroup(store, group);
    if (g == nullptr) return 0;
    int index = FindEntryIndex(store, g, key);
    if (index < 0) return 0;
    ZEntry* entry = static_cast<ZEntry*>(Node(g->ptEntries, index));
    if (entry == nullptr) return TELKS_REMOVEKEY_ENTRY;
    // The order element is found and removed while the key text still exists, because OrderIndex
    // compares that text.
    int order = OrderIndex(g->ptKeyOrder, entry->dwHash, entry->pszKey);
    if (order < 0) return TELKS_REMOVEKEY_ORDER;
    ZArrayRemove(g->ptKeyOrder, order);
    FreeText(&entry->pszKey);
    FreeText(&entry->pszValue);
    FreeText(&entry->pszComment);
    return ZArrayRemove(g->ptEntries, index) == 0 ? 0 : TELKS_REMOVEKEY_LIST;
}

// Every entry is checked before anything is changed, so each of these early error returns leaves
// the store as it was.
int TelksRemoveGroup(Telks* store, const char* group) {
    if (store == nullptr) return TELKS_REMOVEGROUP_NO_STORE;
    if (group == nullptr) return TELKS_REMOVEGROUP_NO_GROUP;
    if (store->ptGroups == nullptr) return TELKS_REMOVEGROUP_NO_LIST;
    int index = FindGroupIndex(store, group);
    if (index < 0) return 0;
    ZGroup* g = static_cast<ZGroup*>(Node(store->ptGroups, index));
    if (g == nullptr) return TELKS_REMOVEGROUP_NODE;
    if (g->ptEntries == nullptr) return TELKS_REMOVEGROUP_NO_ENTRIES;
    for (int i = 0; i < Count(g->ptEntries); ++i) {
        ZEntry* entry = static_cast<ZEntry*>(Node(g->ptEntries, i));
        if (entry == nullptr) return TELKS_REMOVEGROUP_ENTRY_NODE;
        if (entry->pszKey == nullptr) return TELKS_REMOVEGROUP_ENTRY_NO_KEY;
        if (entry->pszValue == nullptr) return TELKS_REMOVEGROUP_ENTRY_NO_VALUE;
    }
    if (store->ptGroupOrder == nullptr) return TELKS_REMOVEGROUP_ORDER;
    // The order element is found and removed before ZGroupDestroyData frees the name that
    // OrderIndex reads.
    int order = OrderIndex(store->ptGroupOrder, g->dwHash, g->pszName);
    if (order < 0) return TELKS_REMOVEGROUP_ORDER_NODE;
    if (ZArrayRemove(store->ptGroupOrder, order) != 0) return TELKS_REMOVEGROUP_ORDER_REMOVE;
    ZGroupDestroyData(g);
    return ZArrayRemove(store->ptGroups, index) == 0 ? 0 : TELKS_REMOVEGROUP_REMOVE;
}

// The count comes from the order array, which gives the index range for TelksGetGroupName.
int TelksGetGroupCount(Telks* store, int* count) {
    if (store == nullptr) return TELKS_GROUPCOUNT_NO_STORE;
    if (count == nullptr) return TELKS_GROUPCOUNT_NO_OUT;
    return ZArrayGetSize(store->ptGroupOrder, count) == 0 ? 0 : TELKS_GROUPCOUNT_LIST;
}

// index counts groups in document order; an index out of range returns 1.
int TelksGetGroupName(Telks* store, int index, char* buffer, int size) {
    if (store == nullptr) return TELKS_GROUPNAME_NO_STORE;
    ZOrder* order = static_cast<ZOrder*>(Node(store->ptGroupOrder, index));
    if (order == nullptr) return 1;
    return NameOut(order->pszName, buffer, size);
}

// Returns 1 when the group does not exist; the count comes from the key order array.
int TelksGetKeyCount(Telks* store, const char* group, int* count) {
    if (store == nullptr) return TELKS_KEYCOUNT_NO_STORE;
    if (group == nullptr) return TELKS_KEYCOUNT_NO_GROUP;
    if (count == nullptr) return TELKS_KEYCOUNT_NO_OUT;
    ZGroup* g = FindGroup(store, group);
    if (g == nullptr) return 1;
    return ZArrayGetSize(g->ptKeyOrder, count) == 0 ? 0 : TELKS_KEYCOUNT_LIST;
}

// Returns 1 for an unknown group and 2 for an index out of range; keys are given in insertion
// order.
int TelksGetKeyName(Telks* store, const char* group, int index, char* buffer, int size) {
    if (store == nullptr) return TELKS_KEYNAME_NO_STORE;
    if (group == nullptr) return TELKS_KEYNAME_NO_GROUP;
    ZGroup* g = FindGroup(store, group);
    if (g == nullptr) return 1;
    ZOrder* order = static_cast<ZOrder*>(Node(g->ptKeyOrder, index));
    if (order == nullptr) return 2;
    return NameOut(order->pszName, buffer, size);
}

// Hands the comment out in compact form, with the CommentOut size convention when there is no
// buffer.
int TelksGetGroupComment(Telks* store, const char* group, char* buffer, int size) {
    if (store == nullptr) return TELKS_GETGROUPCOMMENT_NO_STORE;
    if (group == nullptr) return TELKS_GETGROUPCOMMENT_NO_GROUP;
    ZGroup* g = FindGroup(store, group);
    if (g == nullptr) return 1;
    return CommentOut(g->pszComment, buffer, size, TELKS_COMMENT_NO_MEMORY);
}

// Unlike a key comment, a group comment creates its group when the group is missing.
int TelksAddGroupComment(Telks* store, const char* group, const char* comment) {
    if (store == nullptr) return TELKS_ADDGROUPCOMMENT_NO_STORE;
    if (group == nullptr) return TELKS_ADDGROUPCOMMENT_NO_GROUP;
    if (comment == nullptr) return TELKS_ADDGROUPCOMMENT_NO_COMMENT;
    if (ZStrHasLineEnd(group)) return TELKS_ADDGROUPCOMMENT_LINE_END;  // the group may be created here
    char* name = DupTrim(group);
    ZGroup* g = nullptr;
    // Returns 1 both when the name copy fails and when the group cannot be found or created.
    if (name == nullptr || EnsureGroup(store, name, &g) != 0) return 1;
    return AppendComment(&g->pszComment, comment, TELKS_ADDGROUPCOMMENT_EXPAND, TELKS_ADDGROUPCOMMENT_NO_MEMORY);
}

// Leaves the group itself in place and removes only its comment.
void TelksClearGroupComment(Telks* store, const char* group) {
    if (store == nullptr || group == nullptr) return;
    ZGroup* g = FindGroup(store, group);
    if (g != nullptr) FreeText(&g->pszComment);
}

// Returns 1 when the group is missing and 2 when the key is missing.
int TelksGetKeyComment(Telks* store, const char* group, const char* key, char* buffer, int size) {
    if (store == nullptr) return TELKS_GETKEYCOMMENT_NO_STORE;
    if (group == nullptr) return TELKS_GETKEYCOMMENT_NO_GROUP;
    if (key == nullptr) return TELKS_GETKEYCOMMENT_NO_KEY;
    ZGroup* g = FindGroup(store, group);
    if (g == nullptr) return 1;
    ZEntry* e = FindEntry(store, g, key);
    if (e == nullptr) return 2;
    return CommentOut(e->pszComment, buffer, size, TELKS_GET_NO_MEMORY);
}

// The entry must already exist, so unknown groups or keys return 1 and nothing is created.
int TelksAddKeyComment(Telks* store, const char* group, const char* key, const char* comment) {
    if (store == nullptr) return TELKS_ADDKEYCOMMENT_NO_STORE;
    if (group == nullptr) return TELKS_ADDKEYCOMMENT_NO_GROUP;
    if (key == nullptr) return TELKS_ADDKEYCOMMENT_NO_KEY;
    if (comment == nullptr) return TELKS_ADDKEYCOMMENT_NO_COMMENT;
    ZGroup* g = FindGroup(store, group);
    ZEntry* e = g == nullptr ? nullptr : FindEntry(store, g, key);
    if (e == nullptr) return 1;
    return AppendComment(&e->pszComment, comment, TELKS_ADDKEYCOMMENT_EXPAND, TELKS_ADDKEYCOMMENT_NO_MEMORY);
}

// Unknown groups or keys are ignored.
void TelksClearKeyComment(Telks* store, const char* group, const char* key) {
    if (store == nullptr || group == nullptr || key == nullptr) return;
    ZGroup* g = FindGroup(store, group);
    ZEntry* e = g == nullptr ? nullptr : FindEntry(store, g, key);
    if (e != nullptr) FreeText(&e->pszComment);
}

}  // extern "C"
