#pragma once
// The byte stream through which every SOR block is read and written: little-endian numbers, texts,
// raw bytes, a running CRC-16 over what is written and a failure status that callers test afterwards.
#include "common/base/tstring.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Status codes of a stream.
enum : int32_t {
    SOR_OK = 0,
    SOR_OPEN_FAILED = 1,
    SOR_READ_ERROR = 2,
    SOR_END_OF_DATA = 3,
    SOR_SEEK_FAILED = 5,
    SOR_TELL_FAILED = 6,
    SOR_WRITE_FAILED = 7,
    SOR_NOT_TRACE = 8, // the data does not begin with a SOR map block
};

// What a status means, as one line for a user ("unknown failure" for a code not listed above).
const char* SorStatusText(int32_t status);

// The name of the temporary file a save writes beside `path` before renaming it over it: `path` with
// `suffix` appended, the file name shortened where the folder's name length limit needs it.
std::string SorTempNameBeside(const std::string& path, const std::string& suffix);

class TCRC {
public:
    // CRC-16/CCITT-FALSE step: polynomial 0x1021, most significant bit first, no final XOR.
    static uint16_t Update(uint16_t reg, const void* data, size_t n);
};

class SorFileBackend {
public:
    SorFileBackend(uint16_t* crc, int32_t* status) : crc_(crc), status_(status) {
        *crc_ = 0xFFFF;
        *status_ = SOR_OK;
    }
    virtual ~SorFileBackend() = default;

    // Reads exactly n bytes or nothing (status 3).
    virtual bool ReadExact(void* dst, int32_t n) = 0;
    // Reads up to n bytes; a short read sets status 3. Returns the bytes copied.
    virtual int32_t ReadBytes(void* dst, int32_t n) = 0;
    virtual void ReadString(TString& s) = 0;
    virtual void ReadWString(TwString& s) = 0;
    virtual void WriteBytes(const void* src, int32_t n) = 0;
    virtual int32_t Tell() = 0;
    virtual void Seek(int32_t pos) = 0;
    // Bytes that remain to be read; a counting stream has no bound.
    virtual int64_t Remaining() const = 0;

protected:
    uint16_t* crc_;
    int32_t* status_;
};

// A byte vector with a position; the base of the memory and the disk storage.
class MemorySorFileBackend : public SorFileBackend {
public:
    MemorySorFileBackend(uint16_t* crc, int32_t* status) : SorFileBackend(crc, status) {}

    bool ReadExact(void* dst, int32_t n) override;
    int32_t ReadBytes(void* dst, int32_t n) override;
    void ReadString(TString& s) override;
    void ReadWString(TwString& s) override;
    void WriteBytes(const void* src, int32_t n) override;
    int32_t Tell() override { return pos_; }
    void Seek(int32_t pos) override;
    int64_t Remaining() const override { return static_cast<int64_t>(buf_.size()) - pos_; }

    std::vector<uint8_t>& Buffer() { return buf_; }

protected:
    std::vector<uint8_t> buf_;
    int32_t pos_ = 0;
};

// A file on disk. Reading takes the whole file in at open; writing collects the bytes and puts them
// in place at Close through a temporary file in the same folder, so a failed save never leaves a
// truncated file behind.
class DiskSorFileBackend : public MemorySorFileBackend {
public:
    DiskSorFileBackend(uint16_t* crc, int32_t* status, const char* path, const char* mode);
    // A file named by a wide path (UTF-16, the host's file name); the narrow path is then empty.
    DiskSorFileBackend(uint16_t* crc, int32_t* status, const char16_t* path, const char16_t* mode);
    ~DiskSorFileBackend() override;

    // A stream that failed to open reads and writes nothing and keeps its status 1.
    bool ReadExact(void* dst, int32_t n) override { return !openFailed_ && MemorySorFileBackend::ReadExact(dst, n); }
    int32_t ReadBytes(void* dst, int32_t n) override { return openFailed_ ? 0 : MemorySorFileBackend::ReadBytes(dst, n); }
    void ReadString(TString& s) override {
        if (!openFailed_) MemorySorFileBackend::ReadString(s);
    }
    void ReadWString(TwString& s) override {
        if (!openFailed_) MemorySorFileBackend::ReadWString(s);
    }
    void WriteBytes(const void* src, int32_t n) override;
    void Seek(int32_t pos) override;
    // Finishes a write; sets status 7 when the file could not be written.
    void Close();

    // The path the storage was opened on: one of the two is empty.
    const std::string& NarrowPath() const { return narrowPath_; }
    const std::u16string& WidePath() const { return widePath_; }

private:
    std::string path_; // the file written or read (a link's target once resolved)
    std::string narrowPath_;
    std::u16string widePath_;
    bool writing_ = false;
    bool appending_ = false;
    bool closed_ = false;
    bool openFailed_ = false;
};

// Stores nothing and counts the bytes written.
class VirtualSorFileBackend : public SorFileBackend {
public:
    VirtualSorFileBackend(uint16_t* crc, int32_t* status) : SorFileBackend(crc, status) {}
    bool ReadExact(void*, int32_t) override { return false; }
    int32_t ReadBytes(void*, int32_t) override { return 0; }
    void ReadString(TString&) override {}
    void ReadWString(TwString&) override {}
    void WriteBytes(const void*, int32_t n) override {
        if (n <= 0) return;
        if (static_cast<int64_t>(count_) + n > INT32_MAX) *status_ = SOR_WRITE_FAILED; // beyond a 32-bit size
        else count_ += n;
    }
    int32_t Tell() override { return count_; }
    void Seek(int32_t pos) override { count_ = pos; }
    int64_t Remaining() const override { return INT64_MAX; }

private:
    int32_t count_ = 0;
};

class TSorFile {
public:
    uint16_t crc = 0xFFFF;
    int32_t status = SOR_OK;
    int32_t kind = 0; // 1 disk, 2 memory, 3 counting
    SorFileBackend* backend = nullptr;

    // Mode 'm'/'M': memory; 'v'/'V': counting; anything else: the file at path ("rb", "wb").
    TSorFile(const char* path, const char* mode);
    // The same on a wide path and mode, as the handheld builds open their files.
    TSorFile(const char16_t* path, const char16_t* mode);
    // A memory stream holding a copy of the given bytes, positioned at 0.
    TSorFile(const void* data, size_t size);
    ~TSorFile();
    TSorFile(const TSorFile&) = delete;
    TSorFile& operator=(const TSorFile&) = delete;

    void ReadI16(int16_t& v);
    void ReadU16(uint16_t& v);
    void ReadI32(int32_t& v);
    void ReadU32(uint32_t& v);
    void ReadInt(int& v);
    void ReadUInt(unsigned& v);
    void ReadU8(uint8_t& v);
    // n little-endian 16-bit values; a short read sets status 3 and leaves the tail untouched.
    void ReadU16Array(uint16_t* dst, int32_t n);

    void WriteI16(int16_t v);
    void WriteU16(uint16_t v);
    void WriteI32(int32_t v);
    void WriteU32(uint32_t v);
    void WriteInt(int v);
    void WriteUInt(unsigned v);
    void WriteU8(uint8_t v);
    void WriteU16Array(const uint16_t* src, int32_t n);

    void WriteString(const TString& s);
    void WriteWString(const TwString& s);
    void WriteFixedString(const TString& s, int n);
    void WriteBytes(const void* data, int n);

    void ReadString(TString& s);
    void ReadWString(TwString& s);
    void ReadFixedString(TString& s, int n);
    void ReadBytes(void* data, int n);

    int32_t Tell();
    void Seek(int32_t pos);
    int32_t GetMemorySize() const;
    const uint8_t* GetMemoryData() const;

    // Bytes left to read: what a count read from the stream may at most claim.
    int64_t Remaining() const { return backend ? backend->Remaining() : 0; }
    // Finishes a disk write (moves the file into place); returns `status`. Also done by the destructor.
    int32_t Close();

private:
    void Put(const void* bytes, int32_t n);
};

// Saves and, unless committed, restores the stream state around a tentative read.
class TSorFileStateBackup {
public:
    explicit TSorFileStateBackup(TSorFile& f) : file(&f) { Save(); }
    virtual ~TSorFileStateBackup() {
        if (!committed) Restore();
    }
    virtual void Save();
    virtual void Restore();
    virtual void Commit() { committed = true; }

    TSorFile* file;
    uint16_t savedCrc = 0;
    int32_t savedPos = 0;
    bool committed = false;
    int32_t savedStatus = 0;
};
