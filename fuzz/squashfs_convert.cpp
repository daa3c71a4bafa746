// A squashfs image converted as SD-FOTA type 14 converts one, into the fixed 32 MiB room: an xz image
// is unpacked and, when that succeeds, its unpacked form packed again; an unpacked form is packed.
// A failed conversion that changes the room it reports, or a success that reports more room than it
// had, stops the run.

#include <cstdlib>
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
    if (nUnpacked != 0 && bWasImage)
        Convert(Room(0).data(), nUnpacked, Room(1));
    return 0;
}
