#ifndef RANGECOPY_H
#define RANGECOPY_H

// Bytes copied from one open file to another, in the kernel where the file systems allow it.

#include <cstdint>
#include <vector>

// The outcome of CopyFileRange: done, the source ended before the bytes asked for, or a read or
// write error (errno kept).
enum class RangeCopy
{
    Done,
    ShortSource,
    Failed
};
// Copies ullSize bytes from offset ullFrom of fdIn to offset ullTo of fdOut; the two descriptors'
// own offsets are left where they were. The kernel copies where the file systems allow it (no user
// buffer); otherwise the bytes pass through scratch, resized to at most 8 MiB. No messages.
RangeCopy CopyFileRange(int fdIn, uint64_t ullFrom, int fdOut, uint64_t ullTo, uint64_t ullSize,
                        std::vector<uint8_t>& scratch);

#endif  // RANGECOPY_H
