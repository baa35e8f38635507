#pragma once
// The SOR block frame: the base of every block and of every record inside a block, the block directory
// ("Map"), the checksum block ("Cksum") and the raw keeper of blocks the library does not know.
#include "common/base/oxarray.h"
#include "common/base/tstring.h"
#include "common/sorfile/sorfile.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

class TLogFile;

// Type codes answered by TSorBlock::GetType.
enum : int32_t {
    SOR_BLOCK_NONE = 0,
    SOR_BLOCK_MAP = 1,
    SOR_BLOCK_MAP_INFO = 2,
    SOR_BLOCK_GEN_PARAMS = 3,
    SOR_BLOCK_FXD_PARAMS = 4,
    SOR_BLOCK_SUP_PARAMS = 5,
    SOR_BLOCK_KEY_EVENTS = 6,
    SOR_BLOCK_KEY_EVENT = 7,
    SOR_BLOCK_LNK_PARAMS = 8,
    SOR_BLOCK_LANDMARK = 9,
    SOR_BLOCK_DATA_PTS = 10,
    SOR_BLOCK_DATA_PTS_SET = 11,
    SOR_BLOCK_SPECIAL = 12,
    SOR_BLOCK_CKSUM = 13,
    SOR_BLOCK_OZM_EVENTS = 14,
    SOR_BLOCK_OZM_EVENT = 15,
    SOR_BLOCK_OZM_PARAMS = 16,
    SOR_BLOCK_SHORT_THRESHOLD = 17,
    SOR_BLOCK_THRESHOLDS_SET = 18,
    SOR_BLOCK_RFTS_LEVEL = 19,
    SOR_BLOCK_RFTS_PARAMS = 20,
    SOR_BLOCK_SHORT_DEVIATION = 22,
    SOR_BLOCK_RFTS_EVENT = 23,
    SOR_BLOCK_RFTS_EVENTS = 24,
    SOR_BLOCK_EMB_ITEM = 25,
    SOR_BLOCK_EMB_DATA = 26,
};

// The highest revision the file blocks read (every 2xx revision is accepted).
constexpr uint16_t SOR_BLOCK_REVISION = 209;

// Name of a block type for log lines ("?" for records and unknown codes).
const char* SorBlockName(int32_t type);

// The process log that block readers report to; null (the default) logs nothing. Not owned.
void SetSorProcessLog(TLogFile* log);
TLogFile* GetSorProcessLog();

// A read abandoned because the data cannot be a valid block (a negative table count, a null stream...).
// `code` is the integer the reader raised (0 for bad counts); what() is the text. Callers of a whole-file
// load treat any exception as "not loaded".
class ESorData : public std::runtime_error {
public:
    explicit ESorData(const char* text = "Bad data exception", int32_t code = 0)
        : std::runtime_error(text), code(code) {}
    int32_t code;
};

// Raises ESorData with the integer 0 and the text "Bad data exception".
[[noreturn]] void ThrowSorBadData();

class TSorBlock {
public:
    uint16_t revision = 0; // as stored in the file (records get their owner's)
    TString id;            // block id text; empty for records

    TSorBlock();
    virtual ~TSorBlock();

    // The twelve operations, in this order.
    virtual bool IsEmpty() const;
    // Bytes that WriteBody writes (counted on a size-counting stream).
    virtual int32_t GetSize();
    virtual int32_t GetType() const;
    // The highest revision the class reads.
    virtual uint16_t GetRevision() const;
    virtual void Reserved(TSorBlock* other);
    virtual void Read(TSorFile& f, uint16_t rev);
    virtual void Write(TSorFile& f, uint16_t rev);
    // Checks the revision and consumes the block id when it is there. False: the block is refused
    // (logged) and must not read its fields.
    virtual bool ReadHeader(TSorFile& f);
    virtual void ReadBody(TSorFile& f);
    virtual void WriteBody(TSorFile& f);
    virtual void Print(FILE* out);

protected:
    TSorBlock(const TSorBlock&) = default;
    TSorBlock& operator=(const TSorBlock&) = default;

    // The id and its zero byte, at revision 200 or more.
    void WriteHeader(TSorFile& f) const;
    // "//===...", "// <title> ", "//===..." lines.
    static void PrintFrame(FILE* out, const char* title);
};

// One directory entry: a block's id, revision and byte size (id included).
class TSorBlockMapBlockInfo : public TSorBlock {
public:
    TString ID;
    uint16_t RevisionNo = 0;
    int32_t Size = 0;

    TSorBlockMapBlockInfo() = default;
    TSorBlockMapBlockInfo(const char* blockId, uint16_t rev, int32_t size)
        : ID(blockId), RevisionNo(rev), Size(size) {}

    bool IsEmpty() const override { return false; }
    int32_t GetType() const override { return SOR_BLOCK_MAP_INFO; }
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    void Assign(const TSorBlockMapBlockInfo& src);
};

// The directory at the start of every file: its own size, the block count (itself included) and one
// entry per further block, in file order.
class TSorBlockMap : public TSorBlock {
public:
    int32_t Size = 0;                          // byte size of the Map block itself
    int16_t NB = 1;                            // blocks in the file, the Map included
    TOxArray<TSorBlockMapBlockInfo> directory; // NB - 1 entries

    TSorBlockMap();

    bool IsEmpty() const override { return false; }
    int32_t GetSize() override;
    int32_t GetType() const override { return SOR_BLOCK_MAP; }
    uint16_t GetRevision() const override { return SOR_BLOCK_REVISION; }
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    void Assign(const TSorBlockMap& src);
    // Appends an entry (owned) and returns it. NB and Size are the caller's to refresh.
    TSorBlockMapBlockInfo* AddEntry(const char* blockId, uint16_t rev, int32_t size);
    // Entry by index, clamped to the last one; null when there is none.
    TSorBlockMapBlockInfo* GetEntry(int i) const { return directory.Get(i); }
};

// "Cksum": the CRC-16 of every byte written before it on the same stream.
class TSorBlockCRC : public TSorBlock {
public:
    uint16_t CRC = 0;

    TSorBlockCRC();

    bool IsEmpty() const override { return false; }
    int32_t GetSize() override; // leaves CRC as it is
    int32_t GetType() const override { return SOR_BLOCK_CKSUM; }
    uint16_t GetRevision() const override { return SOR_BLOCK_REVISION; }
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    void Assign(const TSorBlockCRC& src);
};

// A block the library does not know, kept byte for byte under its directory name and revision.
class TSorBlockSpecial : public TSorBlock {
public:
    int32_t Size = 0;          // bytes of the block as listed in the directory
    std::vector<uint8_t> data; // the bytes; filled by ReadBody (or SetData)
    TString name;              // block id from the directory

    TSorBlockSpecial() = default;
    // Records the size only: the bytes are taken in by ReadBody, once the stream is known to hold
    // them, so a directory entry cannot make us allocate what the file does not contain.
    explicit TSorBlockSpecial(int32_t size) : Size(size < 0 ? 0 : size) {}

    bool IsEmpty() const override { return Size == 0; }
    int32_t GetType() const override { return SOR_BLOCK_SPECIAL; }
    uint16_t GetRevision() const override { return 65099; }
    // Reads exactly Size bytes; a Size beyond the bytes that remain sets the stream status 3
    // and reads nothing.
    void ReadBody(TSorFile& f) override;
    // Writes Size bytes: the data, zero-padded when fewer were set.
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    void Assign(const TSorBlockSpecial& src);
    void SetData(const void* bytes, int32_t n);
};
