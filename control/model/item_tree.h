// The terminal tree of a conference: the local MCU at the root, cascaded MCUs as inner
// nodes (CItemGroup), terminals as leaves (CItem).  Every node owns a copy of its record;
// an inner node owns its children, kept in ascending key order.  Adding a node stores a
// clone: the caller's item stays the caller's.
#ifndef CONTROL_MODEL_ITEM_TREE_H
#define CONTROL_MODEL_ITEM_TREE_H

#include <string.h>

#include <iterator>
#include <map>
#include <type_traits>

template <typename T, typename K>
class CItemGroup;

template <typename T, typename K>
class IItem {
public:
    enum { ITEM_LEAF = 0, ITEM_GROUP = 1 };

    virtual ~IItem() { delete m_ptData; }

    // The slot order below is the interface's: callers hold IItem pointers.
    virtual int AddItem(K tKey, IItem* pcItem) = 0;
    virtual IItem* GetItemByKey(K tKey) = 0;
    virtual IItem* GetItemByIndex(unsigned int dwIndex) = 0;
    virtual int DeleteItem(K /*tKey*/, int /*nDel*/) { return 0; }
    virtual int DeleteAllItem(int /*nDel*/) { return 0; }
    virtual T* GetItemData() { return nullptr; }
    virtual int SetItemData(T* /*ptRecord*/) { return 0; }
    virtual unsigned int GetItemCount() { return 0; }
    virtual int ModifyItemData(T* ptRecord) = 0;
    virtual int ModifyItemKey(K tKey) = 0;
    virtual K GetItemName() { return m_tKey; }
    virtual unsigned int GetItemType() { return m_dwType; }
    virtual IItem* GetParentItem() { return m_pcParent; }
    virtual IItem* Clone() = 0;

protected:
    explicit IItem(unsigned int dwType) : m_tKey(0), m_ptData(nullptr), m_dwType(dwType), m_pcParent(nullptr) {}
    IItem(const IItem&) = delete;
    IItem& operator=(const IItem&) = delete;

    // Stores a byte copy of the record; the node's own data or no record changes nothing.
    int StoreData(const T* ptRecord) {
        static_assert(std::is_trivially_copyable_v<T>, "tree records are copied byte for byte");
        if (ptRecord == nullptr || ptRecord == m_ptData) return 0;
        if (m_ptData == nullptr) m_ptData = new T();
        memcpy(static_cast<void*>(m_ptData), ptRecord, sizeof(T));
        return 1;
    }

    // Moves this node under its parent's new key (same object, same subtree).
    int Refile(K tKey) {
        auto* pcParent = static_cast<CItemGroup<T, K>*>(m_pcParent);
        if (pcParent->GetItemByKey(tKey) != nullptr) return 0;
        pcParent->DeleteItem(m_tKey, 0);
        m_tKey = tKey;
        pcParent->Attach(this);
        return 1;
    }

    K m_tKey;
    T* m_ptData;
    unsigned int m_dwType;
    IItem* m_pcParent;

    friend class CItemGroup<T, K>;
};

template <typename T, typename K>
class CItem : public IItem<T, K> {
    using Base = IItem<T, K>;

public:
    CItem() : Base(Base::ITEM_LEAF) {}

    int AddItem(K, Base*) override { return 0; }
    Base* GetItemByKey(K) override { return nullptr; }
    Base* GetItemByIndex(unsigned int) override { return nullptr; }
    T* GetItemData() override { return this->m_ptData; }
    int SetItemData(T* ptRecord) override { return this->StoreData(ptRecord); }
    int ModifyItemData(T* ptRecord) override {
        if (this->m_ptData == nullptr) return SetItemData(ptRecord);
        return this->StoreData(ptRecord);
    }
    // Re-files this same leaf under the new key; without a parent nothing changes.
    int ModifyItemKey(K tKey) override {
        if (this->m_pcParent == nullptr) return 0;
        return this->Refile(tKey);
    }
    Base* Clone() override {
        auto* pcCopy = new CItem;
        pcCopy->m_tKey = this->m_tKey;
        pcCopy->StoreData(this->m_ptData);
        return pcCopy;
    }
};

template <typename T, typename K>
class CItemGroup : public IItem<T, K> {
    using Base = IItem<T, K>;

public:
    CItemGroup() : Base(Base::ITEM_GROUP) {}
    ~CItemGroup() override {
        for (auto& [tKey, pcChild] : m_mapChild) {
            pcChild->DeleteAllItem(1);
            delete pcChild;
        }
        m_mapChild.clear();
    }

    int AddItem(K tKey, Base* pcItem) override {
        if (pcItem == nullptr || GetItemByKey(tKey) != nullptr) return 0;
        Base* pcCopy = pcItem->Clone();
        pcCopy->m_tKey = tKey;
        Attach(pcCopy);
        return 1;
    }
    Base* GetItemByKey(K tKey) override {
        auto it = m_mapChild.find(tKey);
        return it == m_mapChild.end() ? nullptr : it->second;
    }
    Base* GetItemByIndex(unsigned int dwIndex) override {
        if (dwIndex >= m_mapChild.size()) return nullptr;
        auto it = m_mapChild.begin();
        std::advance(it, dwIndex);
        return it->second;
    }
    // del 1 destroys the child; any other value unlinks it (it becomes a root of its own).
    int DeleteItem(K tKey, int nDel) override {
        auto it = m_mapChild.find(tKey);
        if (it == m_mapChild.end()) return 0;
        Base* pcChild = it->second;
        m_mapChild.erase(it);
        Release(pcChild, nDel);
        return 1;
    }
    int DeleteAllItem(int nDel) override {
        for (auto& [tKey, pcChild] : m_mapChild) {
            pcChild->DeleteAllItem(nDel);
            Release(pcChild, nDel);
        }
        m_mapChild.clear();
        return 1;
    }
    T* GetItemData() override { return this->m_ptData; }
    int SetItemData(T* ptRecord) override { return this->StoreData(ptRecord); }
    unsigned int GetItemCount() override { return static_cast<unsigned int>(m_mapChild.size()); }
    int ModifyItemData(T* ptRecord) override { return SetItemData(ptRecord); }
    // Without a parent only the key changes (result 0).
    int ModifyItemKey(K tKey) override {
        if (this->m_pcParent == nullptr) {
            this->m_tKey = tKey;
            return 0;
        }
        return this->Refile(tKey);
    }
    // A deep copy whose top node has no parent.
    Base* Clone() override {
        auto* pcCopy = new CItemGroup;
        pcCopy->m_tKey = this->m_tKey;
        pcCopy->StoreData(this->m_ptData);
        for (auto& [tKey, pcChild] : m_mapChild) pcCopy->AddItem(tKey, pcChild);
        return pcCopy;
    }

private:
    void Attach(Base* pcChild) {
        pcChild->m_pcParent = this;
        m_mapChild[pcChild->m_tKey] = pcChild;
    }
    static void Release(Base* pcChild, int nDel) {
        if (nDel == 1) {
            delete pcChild;
        } else {
            pcChild->m_pcParent = nullptr;
        }
    }

    std::map<K, Base*> m_mapChild;

    friend class IItem<T, K>;
};

#endif
