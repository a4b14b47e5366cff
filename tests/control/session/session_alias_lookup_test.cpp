// The alias a console shows for a terminal, on a console (75) and a dispatching-console
// (83) session, with the address book behind it.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "control/session/mcu_session.h"

namespace {

constexpr u32 kIp = 0x0A000007;  // 10.0.0.7

// Builds an address-book entry; any text field not given is empty and the protocol byte is 0.
TMcuAddrEntryV1 Entry(u32 index, u32 ip, const char* name, const char* h323 = "", const char* e164 = "",
                      u8 protocol = 0, const char* h320 = "") {
    TMcuAddrEntryV1 e;
    ZeroRecord(e);
    e.m_dwEntryIdx.Set(index);
    e.m_dwMcuIpAddr.Set(ip);
    SetFixedText(e.m_achEntryName, name);
    SetFixedText(e.m_achH323ID, h323);
    SetFixedText(e.m_achE164, e164);
    e.m_byProtocol = protocol;
    SetFixedText(e.m_achH320ID, h320);
    return e;
}

// A terminal of the local MCU dialled at ip with the dialled text ext_text.
CMt Terminal(u32 ip, const char* ext_text) {
    // A TYPE_MT terminal with id 4 on the local MCU; its extension part carries the dialled
    // address and text that the lookups read.
    TMt t;
    t.SetMcuIdx(LOCAL_MCUIDX);
    t.SetMainType(TYPE_MT);
    t.SetSubType(0);
    t.SetMtId(4);
    CMt m(t);
    m.m_tExt.m_dwIPAddr.Set(ip);
    SetFixedText(m.m_tExt.m_achAlias, ext_text);
    return m;
}

TMtAlias Alias(u8 type, const char* text) {
    TMtAlias a;
    ZeroRecord(a);
    a.m_AliasType = type;
    SetFixedText(a.m_achAlias, text);
    return a;
}

class AliasLookup : public ::testing::Test {
protected:
    void SetUp() override { s_ = std::make_unique<CMcuSession>(); }
    // Runs the session's alias choice for one terminal and returns what it picked.
    TMtAlias Tmp(const CMt& m) {
        TMtAlias a;
        s_->GetMtTmpAlias(m, a);
        return a;
    }
    std::unique_ptr<CMcuSession> s_;
};

TEST_F(AliasLookup, ConsoleShowsAnH323IdThatIsNotTheAddress) {
    s_->m_cAddrBook.AddEntry(Entry(1, kIp, "Book name"));
    CMt m = Terminal(kIp, "");
    // An H.323 id that differs from the terminal's dotted address is shown as it is, ahead of the
    // book entry for that address.
    m.SetMtAlias(Alias(mtAliasTypeH323ID, "room-a"));
    TMtAlias a = Tmp(m);
    EXPECT_EQ(a.m_AliasType, mtAliasTypeH323ID);
    EXPECT_STREQ(a.m_achAlias, "room-a");
    // Its own address as H.323 id: the H.320 aliases come next.
    CMt n = Terminal(kIp, "");
    n.SetMtAlias(Alias(mtAliasTypeH323ID, "10.0.0.7"));
    n.SetMtAlias(Alias(mtAliasTypeH320ID, "1-2-3"));
    a = Tmp(n);
    EXPECT_EQ(a.m_AliasType, mtAliasTypeH320ID);
    // This only checks that some H.320 text came back.
    EXPECT_STRNE(a.m_achAlias, "");
    // Nothing of its own with a text: the book's name for its address.
    CMt o = Terminal(kIp, "");
    o.SetMtAlias(Alias(mtAliasTypeH323ID, "10.0.0.7"));
    a = Tmp(o);
    EXPECT_EQ(a.m_AliasType, mtAliasTypeH323ID);
    // With nothing usable of its own, the terminal shows the book name for its address, typed as
    // an H.323 id.
    EXPECT_STREQ(a.m_achAlias, "Book name");
}

TEST_F(AliasLookup, DialledByAddressTakesTheEntryRule) {
    // Each case puts one entry in the book for a terminal dialled by address text: the entry's
    // name is used if it has one, else its number, else its H.320 id when its protocol is 1; an
    // entry at another address gives alias type 1 carrying the dotted text.
    struct Case {
        const char* what;
        TMcuAddrEntryV1 entry;
        u8 type;
        const char* text;
    } cases[] = {
        {"name", Entry(1, kIp, "Name"), mtAliasTypeH323ID, "Name"},
        {"number", Entry(1, kIp, "", "", "5551234"), mtAliasTypeE164, "5551234"},
        {"H.320 id", Entry(1, kIp, "", "", "", 1, "1/2/3"), mtAliasTypeH320ID, "1/2/3"},
        {"another address", Entry(1, kIp + 1, "Name"), 1, "10.0.0.7"},
    };
    // Applications 75 and 83 give the same result for every case here.
    for (u32 app : {75u, 83u}) {
        s_->m_dwMcuAppId = app;
        for (const Case& c : cases) {
            // The book is rebuilt for each case so only that entry can match.
            s_->m_cAddrBook = CMcuAddrBook();
            s_->m_cAddrBook.AddEntry(c.entry);
            TMtAlias a = Tmp(Terminal(kIp, "10.0.0.7"));
            EXPECT_EQ(a.m_AliasType, c.type) << c.what << " " << app;
            EXPECT_STREQ(a.m_achAlias, c.text) << c.what << " " << app;
        }
    }
    // Dialled with no text at all: the address text, unless it is 0.0.0.0.
    s_->m_cAddrBook = CMcuAddrBook();
    EXPECT_STREQ(Tmp(Terminal(kIp, "")).m_achAlias, "10.0.0.7");
    // An address of 0 yields an empty alias.
    EXPECT_STREQ(Tmp(Terminal(0, "")).m_achAlias, "");
}

TEST_F(AliasLookup, DispatchingConsoleMatchesADialledNameAgainstTheEntriesAtItsAddress) {
    // Entry 1 shares the dialled H.323 id but sits at another address, so it is not the one
    // chosen.
    s_->m_cAddrBook.AddEntry(Entry(1, kIp + 1, "Elsewhere", "conf-room"));
    s_->m_cAddrBook.AddEntry(Entry(2, kIp, "Other", "other-room"));
    s_->m_cAddrBook.AddEntry(Entry(3, kIp, "Board", "conf-room"));
    CMt m = Terminal(kIp, "conf-room");
    s_->m_dwMcuAppId = 83;
    TMtAlias a = Tmp(m);
    EXPECT_EQ(a.m_AliasType, mtAliasTypeH323ID);
    // Among the entries at the address, the one whose H.323 id equals the dialled text wins, here
    // entry 3 rather than entry 2.
    EXPECT_STREQ(a.m_achAlias, "Board");
    // By the terminal's own number, or by H.320 id for an H.320 entry.
    s_->m_cAddrBook = CMcuAddrBook();
    s_->m_cAddrBook.AddEntry(Entry(1, kIp, "ByNumber", "x", "777"));
    CMt n = m;
    n.SetMtAlias(Alias(mtAliasTypeE164, "777"));
    // A terminal E164 alias that matches an entry's number picks that entry.
    EXPECT_STREQ(Tmp(n).m_achAlias, "ByNumber");
    EXPECT_STREQ(Tmp(m).m_achAlias, "conf-room");  // no number of its own: no match
    s_->m_cAddrBook.AddEntry(Entry(2, kIp, "ByH320", "x", "", 1, "conf-room"));
    // Entry 2 has protocol 1 and an H.320 id equal to the dialled text, so it matches where the
    // number could not.
    EXPECT_STREQ(Tmp(m).m_achAlias, "ByH320");
    // A console keeps the dialled name.
    s_->m_dwMcuAppId = 75;
    // On application 75 the same terminal shows its dialled text, typed as an H.323 id.
    EXPECT_STREQ(Tmp(m).m_achAlias, "conf-room");
    EXPECT_EQ(Tmp(m).m_AliasType, mtAliasTypeH323ID);
}

TEST_F(AliasLookup, ReadersAndNames) {
    s_->m_cAddrBook.AddEntry(Entry(1, kIp, "First", "h323-a", "100"));
    s_->m_cAddrBook.AddEntry(Entry(2, kIp, "Second", "h323-b", "200"));
    CMt m = Terminal(kIp, "");
    CMt null_mt(TMt{});
    TMtAlias a = Alias(5, "keep");
    // An address of 0 returns 1 and leaves the alias untouched.
    EXPECT_EQ(s_->ReadAliasFromAddrbook(m, 0u, a), 1);
    EXPECT_STREQ(a.m_achAlias, "keep");
    // A terminal built from an empty TMt returns 0.
    EXPECT_EQ(s_->ReadAliasFromAddrbookUsingIP(null_mt, kIp, a), 0);
    EXPECT_EQ(s_->ReadAliasFromAddrbookUsingIP(m, kIp, a), 1);
    // Two entries share the address and the result is "First", the one added earlier; the alias
    // also takes the address.
    EXPECT_STREQ(a.m_achAlias, "First");
    EXPECT_EQ(a.m_dwIpAddr.Get(), kIp);
    EXPECT_EQ(s_->ReadAliasFromAddrbook(m, kIp + 9, a), 0);
    EXPECT_EQ(s_->ReadAliasFromAddrbook(m, "200", a), 1);
    EXPECT_STREQ(a.m_achAlias, "Second");
    // An empty number returns 1; the alias contents are not checked here.
    EXPECT_EQ(s_->ReadAliasFromAddrbook(m, "", a), 1);
    EXPECT_EQ(s_->ReadAliasFromAddrbook(m, "300", a), 0);

    // The name lookups return an empty string for address 0, an empty number, a null pointer or an
    // unknown alias.
    EXPECT_EQ(s_->GetNameFromAddrBookUsingIP(kIp), "First");
    EXPECT_EQ(s_->GetNameFromAddrBookUsingIP(0), "");
    EXPECT_EQ(s_->GetNameFromAddrBookUsingE164("200"), "Second");
    EXPECT_EQ(s_->GetNameFromAddrBookUsingE164(""), "");
    EXPECT_EQ(s_->GetNameFromAddrBookUsingE164(nullptr), "");
    EXPECT_EQ(s_->GetNameFromAddrBookUsingAlias("h323-b"), "Second");
    EXPECT_EQ(s_->GetNameFromAddrBookUsingAlias("nobody"), "");

    // The application's locked form: a transport address comes back as dotted text.
    s_->m_cAddrBook = CMcuAddrBook();
    CMt t = Terminal(kIp, "10.0.0.7");
    std::string text;
    // With an empty book, a terminal dialled by its address text comes back as a transport
    // address, with the text in dotted form.
    EXPECT_EQ(s_->GetMtAliasFromAddrBook(t, text), mtAliasTypeTransportAddress);
    EXPECT_EQ(text, "10.0.0.7");
    EXPECT_EQ(s_->GetMtAliasFromAddrBookForGroupCall(t).m_AliasType, mtAliasTypeTransportAddress);
}

}  // namespace
