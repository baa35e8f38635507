#pragma once
// A trace file read no further than its blocks go. The map at the head of the file says how many bytes its
// blocks take: only those are read, and what lies past them (a copy padded with zeros, a file that grew
// by accident) is counted, never read. Where the map does not describe the blocks the loader finds, the
// file is read whole as LoadFromFile reads it, when it is within the limit.
#include "common/trace/sordata.h"

#include <cstdint>

struct TSorExtent {
    uint64_t fileBytes = 0;  // the file's size
    uint64_t blockBytes = 0; // what the blocks of its map take; 0 when not known
    // Bytes past the last block, counted only where the trace was read up to it.
    uint64_t PastBlocks() const { return blockBytes && fileBytes > blockBytes ? fileBytes - blockBytes : 0; }
};

// Loads `path` into `trace` reading at most `limit` bytes (SOR_READ_ERROR, nothing read, where the blocks
// alone take more); SOR_OPEN_FAILED with errno set for a file that cannot be opened or is no regular file,
// and, unread, for one larger than 2 GiB whose map does not describe its blocks. A file larger than the
// memory the process may take is SOR_READ_ERROR.
int32_t LoadSorWithin(TSorData& trace, const char* path, uint64_t limit, TSorExtent& extent);
