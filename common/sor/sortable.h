#pragma once
// Reading a table of records whose count comes from the file.
#include "common/base/oxarray.h"
#include "common/sorfile/sorfile.h"

#include <memory>
#include <utility>

template <class T> void SwapTables(TOxArray<T>& a, TOxArray<T>& b) {
    std::swap(a.items, b.items);
    std::swap(a.count, b.count);
    std::swap(a.owns, b.owns);
}

// Replaces `table` by `count` records, each made fresh and filled by readOne(record). A count that
// the bytes left cannot hold (minBytes each) sets status 3 and reads nothing; reading stops at the
// first record after which the stream reports a failure (that record is dropped). The table is sized
// once, so a long table costs no repeated reallocation, and a record that throws leaves no hole.
// Returns the number of records kept.
template <class T, class ReadOne>
int ReadSorTable(TSorFile& f, TOxArray<T>& table, int64_t count, int64_t minBytes, ReadOne readOne) {
    TOxArray<T> fresh;
    if (count > 0) {
        if (count * minBytes > f.Remaining()) {
            f.status = SOR_END_OF_DATA;
            table.Clear();
            return 0;
        }
        fresh.SetCount(static_cast<int>(count));
        int n = 0;
        for (int64_t i = 0; i < count; ++i) {
            std::unique_ptr<T> record(new T());
            readOne(*record);
            if (f.status != SOR_OK)
                break;
            fresh.items[n++] = record.release();
        }
        fresh.SetCount(n);
    }
    SwapTables(table, fresh);
    return table.count;
}
