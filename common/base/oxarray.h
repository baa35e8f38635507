#pragma once
// The library's one container: an ordered array of item pointers that owns its items by default.
#include <cstddef>
#include <cstdint>

template <class T, class PT = T*>
class TOxArray {
public:
    PT* items = nullptr; // at least `count` slots; null when never filled or cleared
    int32_t count = 0;
    bool owns = true;
    // Counts every change made through the methods, so that an index kept beside the array knows when
    // it is stale.
    uint32_t changes = 0;

    TOxArray() = default;
    explicit TOxArray(int n) { SetCount(n); }
    TOxArray(const TOxArray&) = delete;
    TOxArray& operator=(const TOxArray&) = delete;
    ~TOxArray() { Clear(); }

    void Clear() {
        ++changes;
        if (items) {
            if (owns)
                for (int32_t i = 0; i < count; ++i) delete items[i];
            delete[] items;
            items = nullptr;
        }
        count = 0;
        capacity_ = 0;
    }

    void SetCount(int n) {
        if (n < 0) n = 0;
        if (n > capacity_)
            Reserve(n);
        if (owns)
            for (int32_t i = n; i < count; ++i) delete items[i];
        for (int32_t i = count; i < n; ++i) items[i] = nullptr;
        count = n;
        if (n == 0) {
            delete[] items;
            items = nullptr;
            capacity_ = 0;
        }
        ++changes;
    }

    // Grows by half again when full: adding n items one by one copies O(n) slots in all.
    void Add(PT item) {
        if (count == capacity_)
            Reserve(count < 8 ? 8 : count + count / 2);
        items[count++] = item;
        ++changes;
    }

    PT Get(int i) const {
        if (count == 0) return nullptr;
        return items[Clamp(i, count - 1)];
    }

    void Set(PT item, int i) {
        if (count == 0) return;
        ++changes;
        i = Clamp(i, count - 1);
        if (owns && items[i] && items[i] != item) delete items[i];
        items[i] = item;
    }

    void Insert(PT item, int i) {
        i = Clamp(i, count);
        PT* fresh = new PT[static_cast<size_t>(count) + 1];
        for (int k = 0; k < i; ++k) fresh[k] = items[k];
        fresh[i] = item;
        for (int k = i; k < count; ++k) fresh[k + 1] = items[k];
        delete[] items;
        items = fresh;
        ++count;
        capacity_ = count;
        ++changes;
    }

    void Delete(int i) {
        if (count == 0) return;
        i = Clamp(i, count - 1);
        PT dropped = items[i];
        PT* fresh = count > 1 ? new PT[static_cast<size_t>(count) - 1] : nullptr;
        for (int k = 0; k < i; ++k) fresh[k] = items[k];
        for (int k = i + 1; k < count; ++k) fresh[k - 1] = items[k];
        delete[] items;
        items = fresh;
        --count;
        capacity_ = count;
        ++changes;
        if (owns) delete dropped;
    }

private:
    // Room for `n` slots (at least `count`); the items keep their places.
    void Reserve(int32_t n) {
        if (n < count) n = count;
        PT* fresh = n > 0 ? new PT[static_cast<size_t>(n)] : nullptr;
        for (int32_t i = 0; i < count; ++i) fresh[i] = items[i];
        delete[] items;
        items = fresh;
        capacity_ = n;
    }

    int32_t capacity_ = 0;
    // Indices are never negative in the system; a negative one is taken as 0.
    static int Clamp(int i, int hi) { return i < 0 ? 0 : (i > hi ? hi : i); }
};
