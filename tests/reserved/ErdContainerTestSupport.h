// The shared BLF fixture and register-pair helpers of the extended reserved data tests.
#ifndef ERDCONTAINERTESTSUPPORT_H
#define ERDCONTAINERTESTSUPPORT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ExtendedReservedData.h"

typedef std::vector<std::pair<std::uint32_t, std::uint32_t>> Pairs;

const std::string kFixture = std::string(TEST_DATA_DIR) + "/reserved/extended_reserved_data.blf";

inline Pairs PairsOf(const t_RegisterPairList& list)
{
    Pairs out;
    for (const CRegisterPair* p : list)
        out.emplace_back(p->Index, p->Value);
    return out;
}

#endif // ERDCONTAINERTESTSUPPORT_H
