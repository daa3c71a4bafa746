#ifndef BSDIFF_H
#define BSDIFF_H

// Binary patches of the web upgrade: BSDIFF40 files (layout in BsdiffFormat.h).
//
// Failures print, as err(3) would, "<program>: <message>[: <system error>]\n" (to standard output) and
// return 1; the process goes on. The patch is complete or absent: a failure leaves no patch file and an
// older one at the path untouched.

// Writes the patch that turns the file at pszOld into the file at pszNew to pszPatch (three bzip2
// streams, block size 9). 0 on success, 1 after a message: "Open failed :%s", "Seek failed :%s",
// "Malloc failed :%s", "Read failed :%s", "Close failed :%s" (input path), "File too large :%s" for an
// old file of 2^31 bytes or more, "divsufsort", "Open failed %s" / "fwrite(%s)" / "fclose" (patch path),
// "BZ2_bzWriteOpen, bz2err = %d", "BZ2_bzWrite, bz2err = %d", "BZ2_bzWriteClose, bz2err = %d".
int BsDiffFile(const char* pszOld, const char* pszNew, const char* pszPatch);

#endif // BSDIFF_H
