// A squashfs image converted as SD-FOTA type 14 converts one, into the fixed 32 MiB room: an xz image
// is unpacked and, when that succeeds, its unpacked form packed again; an unpacked form is packed.
// A failed conversion that changes the room it reports, a success that reports more room than it had,
// or an image that packs back to other bytes than it was unpacked from, stops the run.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "SdFota.h"
#include "SquashfsMxz.h"

namespace
{
std::vector<uint8_t>& Room(int nWhich)
{
    static std::vector<uint8_t> s_Rooms[2] = {std::vector<uint8_t>(kSdFotaRoom), std::vector<uint8_t>(kSdFotaRoom)};
    return s_Rooms[nWhich];
}

// The bytes written, or 0 when the conversion failed as its contract says.
size_t Convert(const uint8_t* pIn, size_t nInSize, std::vector<uint8_t>& out)
{
    size_t nRoom = out.size();
    if (MxzConvertSquashfs(pIn, nInSize, out.data(), &nRoom) != 0) {
        if (nRoom != out.size())
            std::abort();
        return 0;
    }
    if (nRoom > out.size())
        std::abort();
    return nRoom;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    Room(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const size_t nUnpacked = Convert(pData, nSize, Room(0));
    const bool bWasImage = nSize >= 22 && pData[20] == MxzSquashfsImage::kXzCompression && pData[21] == 0;
    if (nUnpacked == 0 || !bWasImage)
        return 0;
    const size_t nPacked = Convert(Room(0).data(), nUnpacked, Room(1));
    // An image is used up to its end (nothing behind the id index is dropped), so a packing that
    // succeeds gives back exactly the input.
    if (nPacked != 0 && (nPacked != nSize || std::memcmp(Room(1).data(), pData, nSize) != 0)) {
        std::fprintf(stderr, "squashfs: %zu bytes unpacked and packed into %zu other bytes\n", nSize, nPacked);
        std::abort();
    }
    return 0;
}
