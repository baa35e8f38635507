#include "common/base/oxarray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An item that records its own destruction.
struct Item {
    Item(int id, std::vector<int>* log) : id(id), log(log) {}
    ~Item() { log->push_back(id); }
    int id;
    std::vector<int>* log;
};

class OxArray : public ::testing::Test {
protected:
    Item* New(int id) { return new Item(id, &deleted); }
    // The ids in slot order; 0 for a null slot.
    static std::vector<int> Ids(const TOxArray<Item, Item*>& a) {
        std::vector<int> ids;
        for (int i = 0; i < a.count; ++i)
            ids.push_back(a.items[i] ? a.items[i]->id : 0);
        return ids;
    }
    void Fill(TOxArray<Item, Item*>& a, std::initializer_list<int> ids) {
        for (int id : ids)
            a.Add(New(id));
    }
    std::vector<int> deleted;
};

TEST_F(OxArray, ConstructionAndDestruction) {
    {
        TOxArray<Item, Item*> a;
        EXPECT_EQ(a.count, 0);
        EXPECT_EQ(a.items, nullptr);
        EXPECT_TRUE(a.owns);
        EXPECT_EQ(a.Get(0), nullptr);
        a.Clear(); // never filled: nothing to delete
        EXPECT_EQ(a.count, 0);

        TOxArray<Item, Item*> b(3);
        EXPECT_EQ(Ids(b), (std::vector<int>{0, 0, 0}));
        b.Set(New(7), 1);
        Fill(a, {1, 2});
    }
    EXPECT_EQ(deleted, (std::vector<int>{7, 1, 2})); // both arrays delete what they hold
}

TEST_F(OxArray, GetClampsToTheLastItem) {
    TOxArray<Item, Item*> a;
    Fill(a, {1, 2, 3});
    EXPECT_EQ(a.Get(0)->id, 1);
    EXPECT_EQ(a.Get(2)->id, 3);
    EXPECT_EQ(a.Get(3)->id, 3);
    EXPECT_EQ(a.Get(1000)->id, 3);
}

TEST_F(OxArray, SetReplacesAndDeletes) {
    TOxArray<Item, Item*> a;
    Item* orphan = New(9);
    a.Set(orphan, 0); // empty array: stores nothing, the item stays with the caller
    EXPECT_EQ(a.count, 0);
    EXPECT_TRUE(deleted.empty());
    delete orphan;
    deleted.clear();

    Fill(a, {1, 2, 3});
    a.Set(New(4), 1);
    EXPECT_EQ(deleted, (std::vector<int>{2}));
    a.Set(New(5), 3); // an index at count replaces the last item
    EXPECT_EQ(Ids(a), (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(deleted, (std::vector<int>{2, 3}));
    a.Set(a.Get(0), 0); // putting an item back in its own slot keeps it alive
    EXPECT_EQ(deleted, (std::vector<int>{2, 3}));
    EXPECT_EQ(a.Get(0)->id, 1);
}

TEST_F(OxArray, InsertAndDeleteClamp) {
    TOxArray<Item, Item*> a;
    Fill(a, {1, 2, 3});
    a.Insert(New(4), 8); // count + 5: appended as the fourth item
    a.Insert(New(5), 0);
    a.Insert(New(6), 2);
    EXPECT_EQ(Ids(a), (std::vector<int>{5, 1, 6, 2, 3, 4}));

    a.Delete(100); // past the end: the last item
    a.Delete(0);
    a.Delete(1);
    EXPECT_EQ(Ids(a), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(deleted, (std::vector<int>{4, 5, 6}));
    a.Delete(0);
    a.Delete(0);
    a.Delete(0);
    EXPECT_EQ(a.count, 0);
    a.Delete(0); // empty: nothing happens
    EXPECT_EQ(a.count, 0);
    a.Insert(New(7), 3); // into an empty array
    EXPECT_EQ(Ids(a), (std::vector<int>{7}));
}

TEST_F(OxArray, SetCountDeletesExactlyTheDroppedItems) {
    TOxArray<Item, Item*> a;
    Fill(a, {1, 2, 3, 4});
    a.Set(nullptr, 3);
    deleted.clear();
    a.SetCount(6);
    EXPECT_EQ(Ids(a), (std::vector<int>{1, 2, 3, 0, 0, 0}));
    EXPECT_TRUE(deleted.empty());
    a.SetCount(2);
    EXPECT_EQ(Ids(a), (std::vector<int>{1, 2}));
    EXPECT_EQ(deleted, (std::vector<int>{3})); // null slots are skipped
    a.SetCount(0);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(deleted, (std::vector<int>{3, 1, 2}));
}

TEST_F(OxArray, NonOwningArrayOnlyForgets) {
    std::vector<Item*> mine = {New(1), New(2), New(3), New(4), New(5)};
    {
        TOxArray<Item, Item*> a;
        a.owns = false;
        for (int i = 0; i < 4; ++i)
            a.Add(mine[i]);
        a.Set(mine[4], 0);
        a.Delete(1);
        a.SetCount(1);
        a.Clear();
        a.Add(mine[3]);
    }
    EXPECT_TRUE(deleted.empty());
    for (Item* it : mine)
        delete it;
}

TEST_F(OxArray, ClearDeletesAndForgets) {
    TOxArray<Item, Item*> a;
    Fill(a, {1, 2});
    a.Clear();
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.items, nullptr);
    EXPECT_EQ(deleted, (std::vector<int>{1, 2}));
    Fill(a, {3});
    EXPECT_EQ(a.Get(0)->id, 3); // usable again after a clear
}

} // namespace
