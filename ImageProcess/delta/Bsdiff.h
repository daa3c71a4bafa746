#ifndef BSDIFF_H
#define BSDIFF_H

#include <cstdint>

// Binary patches of the web upgrade: BSDIFF40 files and BSDIFF50 containers (layouts in BsdiffFormat.h).
//
// Failures print, as err(3) would, "bsdiff: <message>[: <system error>]\n" (to standard output) and
// return 1; the process goes on. The patch is complete or absent: a failure leaves no patch file and an
// older one at the path untouched.

// Writes the patch that turns the file at pszOld into the file at pszNew to pszPatch (three bzip2
// streams, block size 9). 0 on success, 1 after a message: "Open failed :%s", "Seek failed :%s",
// "Malloc failed :%s", "Read failed :%s", "Close failed :%s" (input path), "File too large :%s" for an
// old file of 2^31 bytes or more, "divsufsort", "Open failed %s" / "fwrite(%s)" / "fclose(%s)" (patch path),
// "BZ2_bzWriteOpen, bz2err = %d", "BZ2_bzWrite, bz2err = %d", "BZ2_bzWriteClose, bz2err = %d".
int BsDiffFile(const char* pszOld, const char* pszNew, const char* pszPatch);

// Writes the BSDIFF50 container (layout in BsdiffFormat.h) of the decoded images at pszOld and pszNew to
// pszPatch: segment i is the next pOldDecoded[i] / pNewDecoded[i] bytes of each, diffed in memory (no
// segment files). The five arrays hold n entries each (both tables padded to one count beforehand) and
// are recorded as they are. 0, or 1 after a message: those of BsDiffFile, "Size mismatch :%s %u %u"
// (path, file size, sum) when the decoded sizes do not add up to a file's size, "File too large :%s" for
// a segment patch over 0xFFFFFFFF bytes. Segments are diffed on nThreads worker threads (0: one per CPU
// the process may run on); the container, the messages and the result are the same for every thread
// count.
int BsDiffSegmented(const char* pszOld, const char* pszNew, const char* pszPatch, uint32_t n,
                    const uint32_t* pOldDecoded, const uint32_t* pOldEncoded, const uint32_t* pNewDecoded,
                    const uint32_t* pNewEncoded, const uint32_t* pNewIsXz, unsigned nThreads = 0);

#endif // BSDIFF_H
