#include "RangeCopy.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <unistd.h>

RangeCopy CopyFileRange(int fdIn, uint64_t ullFrom, int fdOut, uint64_t ullTo, uint64_t ullSize,
                        std::vector<uint8_t>& scratch)
{
    constexpr uint64_t kPiece = 0x40000000;    // one call's bytes: the kernel clamps larger requests
    constexpr size_t kScratch = 0x800000;
    constexpr uint64_t kAlign = 0x10000;
    if (ullFrom > static_cast<uint64_t>(INT64_MAX) - ullSize || ullTo > static_cast<uint64_t>(INT64_MAX) - ullSize)
    {
        errno = EOVERFLOW;
        return RangeCopy::Failed;
    }
    off_t from = static_cast<off_t>(ullFrom), to = static_cast<off_t>(ullTo);
    bool bKernel = true;
    for (uint64_t left = ullSize; left > 0;)
    {
        ssize_t n;
        if (bKernel)
        {
            // A first call up to a 64 KiB boundary of the target: the kernel then writes the rest in
            // large pages, where a target offset such as 8 KiB keeps every page small (two thirds the speed).
            const uint64_t ullToHead = static_cast<uint64_t>(to) % kAlign;
            const uint64_t ullCall = ullToHead != 0 ? std::min(left, kAlign - ullToHead) : std::min(left, kPiece);
            n = copy_file_range(fdIn, &from, fdOut, &to, static_cast<size_t>(ullCall), 0);
            // Another file system, a kernel without the call or a file kind it does not take.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                          errno == EBADF || errno == ETXTBSY))
            {
                bKernel = false;
                continue;
            }
        }
        else
        {
            if (scratch.size() < kScratch && scratch.size() < left)
                scratch.resize(static_cast<size_t>(std::min<uint64_t>(kScratch, left)));
            n = pread(fdIn, scratch.data(), static_cast<size_t>(std::min<uint64_t>(left, scratch.size())), from);
            if (n > 0)
            {
                for (ssize_t nDone = 0; nDone < n;)
                {
                    const ssize_t w = pwrite(fdOut, scratch.data() + nDone, static_cast<size_t>(n - nDone), to);
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0)
                    {
                        if (w == 0)
                            errno = EIO;
                        return RangeCopy::Failed;
                    }
                    nDone += w;
                    to += w;
                }
                from += n;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return RangeCopy::Failed;
        if (n == 0)
            return RangeCopy::ShortSource;
        left -= static_cast<uint64_t>(n);
    }
    return RangeCopy::Done;
}
