#ifndef BLF_VERSION_H
#define BLF_VERSION_H
// Layout version of a BLF, kept apart from the BLF reader so that the reserved-data
// packing can take it without depending on the reader.
#include <cstdint>

// 0 for "V2.0.0" and "V3.0.0", 1 for "V2.1.0" and "V2.2.0". Consumers treat any value
// other than 0 as 1, so the type holds any 32-bit value.
enum eBLFVersion : uint32_t {
    BLF_VERSION_V2_0_0 = 0,
    BLF_VERSION_V2_1_0 = 1,
};

#endif  // BLF_VERSION_H
