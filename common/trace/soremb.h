#pragma once
// "EmbData": named items attached to a trace. "SOR" items hold a whole second trace, "RFTSEVENTS" items a
// monitoring-events block, any other description raw bytes; the trace keeps its linear copy of the
// points in memory as the item "LINF". Items are found by description, ignoring case.
#include "common/sor/sorblock.h"
#include "common/trace/sorrfts.h"

#include <cstdint>

class TSorData;

class TEmbData1E : public TSorBlock {
public:
    TString ID;
    TString comment;
    TString description; // "SOR", "RFTSEVENTS" (any case) or any other text
    int32_t dataSize = 0;  // bytes of the data as stored in the file

    TEmbData1E();
    TEmbData1E(const TEmbData1E& src);
    TEmbData1E& operator=(const TEmbData1E&) = delete;
    ~TEmbData1E() override;

    bool IsEmpty() const override { return !data || dataSize == 0; }
    int32_t GetType() const override { return SOR_BLOCK_EMB_ITEM; }
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    void Assign(const TEmbData1E* src);

    TString GetDescription() const { return description; }
    // Data attached under another kind of description is freed first, so it is always destroyed as
    // what it is.
    void SetDescription(const TString& text);
    bool GetWriteFlag() const { return writeFlag; }
    void SetWriteFlag(bool on) { writeFlag = on; }

    // A TSorData* ("SOR"), a TSorBlockRFTSEvents* ("RFTSEVENTS") or the bytes; null when none.
    void* GetData() const { return data; }
    TSorData* GetSorData() const { return kind == Kind::Sor ? static_cast<TSorData*>(data) : nullptr; }
    TSorBlockRFTSEvents* GetRftsEvents() const {
        return kind == Kind::Rfts ? static_cast<TSorBlockRFTSEvents*>(data) : nullptr;
    }
    uint8_t* GetBytes() const { return kind == Kind::Raw ? static_cast<uint8_t*>(data) : nullptr; }

    // The size the data takes in a file (recomputed for traces and monitoring blocks, and stored).
    int32_t GetDataSize();
    void SetSize(int32_t n);
    void SetData(const void* src, int32_t n);
    void SetSorData(const TSorData* trace);
    void SetRftsEvents(const TSorBlockRFTSEvents* block);
    void FreeData();

private:
    enum class Kind { None, Sor, Rfts, Raw };
    static Kind KindOf(const TString& description);

    void* data = nullptr;
    Kind kind = Kind::None; // what `data` holds
    bool writeFlag = true;
};

class TSorBlockEmbData : public TSorBlock {
public:
    uint16_t TNED = 0; // always the item count
    TOxArray<TEmbData1E, TEmbData1E*> items;

    TSorBlockEmbData();

    bool IsEmpty() const override { return false; }
    int32_t GetType() const override { return SOR_BLOCK_EMB_DATA; }
    uint16_t GetRevision() const override { return SOR_BLOCK_REVISION; }
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    void Clear();
    void Assign(const TSorBlockEmbData* src);
    TEmbData1E* FindItem(const TString& description) const;
    TEmbData1E* GetItem(int index) const { return items.Get(index); }
    int AddItem(TEmbData1E* item);
    int DeleteItem(int index);
};
