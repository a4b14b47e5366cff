// Terminal tree: ordered children, ownership of clones and data, re-filing, unlinking.
#include "control/model/mt_record.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds a local terminal record with the given id, wrapped in a CMt.
CMt Record(u8 id) {
    TMt t;
    t.SetMainType(TYPE_MT);
    t.SetMcuIdx(LOCAL_MCUIDX);
    t.SetMtId(id);
    return CMt(t);
}

// A leaf with data, owned by the caller.
std::unique_ptr<IMtItem> Leaf(u8 id) {
    // rec is a local that dies when Leaf returns, so the leaf stays usable only because
    // SetItemData copies it (see SetItemDataCopiesAndIgnoresItsOwnData).
    auto leaf = std::make_unique<CMtItem>();
    CMt rec = Record(id);
    leaf->SetItemData(&rec);
    return leaf;
}

}  // namespace

// AddItem returns 1 on insert and 0 for a taken key or a null item. Children come back in
// ascending key order whatever order they were added (5, 1, 3 reads as 1, 3, 5). The stored child
// is a clone with its own parent link and its own copy of the data.
TEST(ItemTree, AddStoresAClonesInKeyOrder) {
    CMtItemGroup root;
    auto scratch = Leaf(5);
    for (unsigned key : {5u, 1u, 3u}) EXPECT_EQ(1, root.AddItem(key, scratch.get()));
    EXPECT_EQ(0, root.AddItem(3, scratch.get()));  // key taken
    EXPECT_EQ(0, root.AddItem(9, nullptr));
    EXPECT_EQ(3u, root.GetItemCount());
    EXPECT_EQ(1u, root.GetItemByIndex(0)->GetItemName());
    EXPECT_EQ(3u, root.GetItemByIndex(1)->GetItemName());
    EXPECT_EQ(5u, root.GetItemByIndex(2)->GetItemName());
    EXPECT_EQ(nullptr, root.GetItemByIndex(3));
    EXPECT_EQ(nullptr, scratch->GetParentItem());  // the caller's item is never stored
    IMtItem* child = root.GetItemByKey(3);
    EXPECT_NE(scratch.get(), child);
    EXPECT_EQ(&root, child->GetParentItem());
    EXPECT_NE(scratch->GetItemData(), child->GetItemData());
    EXPECT_EQ(5, child->GetItemData()->m_tMt.GetMtId());

    // Leaves answer the group operations with nothing.
    EXPECT_EQ(0, child->AddItem(1, scratch.get()));
    EXPECT_EQ(nullptr, child->GetItemByKey(1));
    EXPECT_EQ(0, child->DeleteItem(1, 1));
    EXPECT_EQ(0u, child->GetItemCount());
    // Per these expectations, GetItemType reports 0 for a leaf and 1 for a group.
    EXPECT_EQ(0u, child->GetItemType());
    EXPECT_EQ(1u, root.GetItemType());
}

// ModifyItemData on a leaf with no data sets it and returns 1. Passing the leaf's own data pointer
// to either setter returns 0. A later modify copies into the existing storage, so the pointer from
// GetItemData stays the same and sees the new online flag.
TEST(ItemTree, SetItemDataCopiesAndIgnoresItsOwnData) {
    CMtItem leaf;
    EXPECT_EQ(nullptr, leaf.GetItemData());
    EXPECT_EQ(0, leaf.SetItemData(nullptr));
    CMt rec = Record(7);
    EXPECT_EQ(1, leaf.ModifyItemData(&rec));  // no data yet: set
    CMt* own = leaf.GetItemData();
    ASSERT_NE(nullptr, own);
    EXPECT_NE(&rec, own);
    EXPECT_EQ(0, leaf.SetItemData(own));
    EXPECT_EQ(0, leaf.ModifyItemData(own));
    rec.SetOnline(1);
    EXPECT_EQ(1, leaf.ModifyItemData(&rec));
    EXPECT_EQ(own, leaf.GetItemData());
    EXPECT_EQ(1, own->IsOnline());
}

// The group stored in parent is a clone of mcu, together with its leaf. Cloning that stored node
// copies both levels, so flags set on the copy leave the original's still at 0.
TEST(ItemTree, CloneOfTwoLevelsIsIndependent) {
    CMtItemGroup parent;
    CMtItemGroup mcu;
    CMt rec = Record(3);
    mcu.SetItemData(&rec);
    auto leaf = Leaf(8);
    mcu.AddItem(8, leaf.get());
    parent.AddItem(3, &mcu);
    IMtItem* placed = parent.GetItemByKey(3);
    ASSERT_NE(nullptr, placed);
    EXPECT_EQ(1u, placed->GetItemCount());

    std::unique_ptr<IMtItem> copy(placed->Clone());
    EXPECT_EQ(nullptr, copy->GetParentItem());  // the copy's top has no parent
    EXPECT_EQ(3u, copy->GetItemName());
    IMtItem* copy_leaf = copy->GetItemByKey(8);
    ASSERT_NE(nullptr, copy_leaf);
    EXPECT_EQ(copy.get(), copy_leaf->GetParentItem());
    copy_leaf->GetItemData()->SetOnline(1);
    copy->GetItemData()->SetShown(1);
    EXPECT_EQ(0, placed->GetItemByKey(8)->GetItemData()->IsOnline());
    EXPECT_EQ(0, placed->GetItemData()->IsShown());
}

// ModifyItemKey re-files the node through its parent. A taken key (4) returns 0 and leaves the
// node under 2. A free key (6) moves the same object, keeping its data pointer and parent, and the
// child count stays 2.
TEST(ItemTree, ModifyItemKeyRefilesTheSameNode) {
    CMtItemGroup root;
    auto leaf = Leaf(2);
    root.AddItem(2, leaf.get());
    root.AddItem(4, leaf.get());
    IMtItem* two = root.GetItemByKey(2);
    CMt* data = two->GetItemData();

    EXPECT_EQ(0, two->ModifyItemKey(4));  // taken
    EXPECT_EQ(two, root.GetItemByKey(2));
    EXPECT_EQ(1, two->ModifyItemKey(6));
    EXPECT_EQ(nullptr, root.GetItemByKey(2));
    EXPECT_EQ(two, root.GetItemByKey(6));  // the caller's pointer still names the leaf
    EXPECT_EQ(6u, two->GetItemName());
    EXPECT_EQ(data, two->GetItemData());
    EXPECT_EQ(&root, two->GetParentItem());
    EXPECT_EQ(2u, root.GetItemCount());

    // Without a parent a leaf keeps its key; a group takes the key and answers 0.
    EXPECT_EQ(0, leaf->ModifyItemKey(9));
    // The scratch leaf never had a key set, so its name is still 0 after the refused change.
    EXPECT_EQ(0u, leaf->GetItemName());
    CMtItemGroup lonely;
    EXPECT_EQ(0, lonely.ModifyItemKey(9));
    EXPECT_EQ(9u, lonely.GetItemName());

    // sub holds a clone of the leaf, and root then holds a clone of sub under key 10. A parented
    // group re-files like a leaf: 4 is taken by the moved leaf, 12 is free, and the group keeps
    // its one child.
    CMtItemGroup sub;
    sub.AddItem(1, leaf.get());
    root.AddItem(10, &sub);
    IMtItem* group = root.GetItemByKey(10);
    EXPECT_EQ(0, group->ModifyItemKey(4));
    EXPECT_EQ(group, root.GetItemByKey(10));
    EXPECT_EQ(1, group->ModifyItemKey(12));
    EXPECT_EQ(group, root.GetItemByKey(12));
    EXPECT_EQ(1u, group->GetItemCount());
}

// root holds two clones of mcu, under 7 and 8. The unique_ptr takes the node before DeleteItem(7,
// 0), because delete mode 0 unlinks without freeing. Deleting 7 again returns 0 since the key is
// gone, while DeleteItem(8, 1) destroys the node.
TEST(ItemTree, DeleteUnlinksOrDestroys) {
    CMtItemGroup root;
    CMtItemGroup mcu;
    auto leaf = Leaf(1);
    mcu.AddItem(1, leaf.get());
    mcu.AddItem(2, leaf.get());
    root.AddItem(7, &mcu);
    root.AddItem(8, &mcu);

    std::unique_ptr<IMtItem> unlinked(root.GetItemByKey(7));
    EXPECT_EQ(1, root.DeleteItem(7, 0));
    EXPECT_EQ(nullptr, unlinked->GetParentItem());
    EXPECT_EQ(2u, unlinked->GetItemCount());
    EXPECT_EQ(0, root.DeleteItem(7, 1));

    EXPECT_EQ(1, root.DeleteItem(8, 1));
    EXPECT_EQ(0u, root.GetItemCount());

    // DeleteAllItem with del 0 hands every node back to the caller, unlinked.
    IMtItem* first = unlinked->GetItemByIndex(0);
    IMtItem* second = unlinked->GetItemByIndex(1);
    EXPECT_EQ(1, unlinked->DeleteAllItem(0));
    EXPECT_EQ(0u, unlinked->GetItemCount());
    EXPECT_EQ(nullptr, first->GetParentItem());
    delete first;
    delete second;
}

// Three groups of five leaves each go under root. Group 3 is then cloned as key 99 under group 2,
// giving it 6 children. reset must free every level, including that nested clone and each copied
// record.
TEST(ItemTree, DestroyingARootFreesEveryNode) {
    // The sanitizer run reports any node or record left behind.
    auto root = std::make_unique<CMtItemGroup>();
    CMt rec = Record(0);
    root->SetItemData(&rec);
    auto leaf = Leaf(1);
    for (unsigned m = 1; m <= 3; ++m) {
        CMtItemGroup mcu;
        mcu.SetItemData(&rec);
        for (unsigned t = 1; t <= 5; ++t) mcu.AddItem(t, leaf.get());
        root->AddItem(m, &mcu);
    }
    root->GetItemByKey(2)->AddItem(99, root->GetItemByKey(3));
    EXPECT_EQ(6u, root->GetItemByKey(2)->GetItemCount());
    root.reset();
}
