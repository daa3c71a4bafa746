#ifndef KEY_TEST_SUPPORT_H
#define KEY_TEST_SUPPORT_H

#include <cstdint>
#include <string>

#include "TimLib.h"

// A word list of n distinct values base, base + 1, ... (least significant word first).
inline t_stringList DistinctWords(uint32_t n, uint32_t base)
{
    t_stringList list;
    for (uint32_t i = 0; i < n; ++i)
        list.push_back(CTimLib::FormatHex32(base + i));
    return list;
}

inline t_stringList ZeroWords(uint32_t n) { return t_stringList(n, "0x00000000"); }

#endif // KEY_TEST_SUPPORT_H
