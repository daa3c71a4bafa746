#ifndef RND_ENTRY_INFO_H
#define RND_ENTRY_INFO_H

/* One entry written out of a reliable-data (RND) file. Plain C, so the exported C interface can hand a
   list of them to its callers. */

#include <stdint.h>

#define RND_ENTRY_NAME_SIZE 116

typedef struct RndEntryInfo
{
    uint64_t EntryType;              /* the entry's 32-bit type */
    char Name[RND_ENTRY_NAME_SIZE];  /* as stored in the file, zero-terminated, rest zero */
    uint64_t ExtraWord1;             /* the first two words after the name */
    uint64_t ExtraWord2;
    uint64_t BytesWritten;           /* bytes in the entry's file (M for a MEP entry) */
} RndEntryInfo;

#endif /* RND_ENTRY_INFO_H */
