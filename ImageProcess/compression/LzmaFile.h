#ifndef LZMA_FILE_H
#define LZMA_FILE_H

// Whole-file .lzma compression and decompression (layout in LzmaFormat.h), with the coder settings
// of LzmaOneCall.h.
//
// The output is complete or absent: it is written beside the target and renamed into place, so after a
// failure no output is left and an older file at that path is untouched. Every failure prints one
// line, the problem followed by ": " and the file: "Can not open input file", "Can not open output
// file", "Can not allocate memory", "Data error", "Can not write output file", "Can not read input
// file", and for the rest "Input file is shorter than the 13-byte .lzma header", "Unsupported .lzma
// properties", "Input file changed while it was compressed" or "LZMA coder error <n>". Paths of 1024
// characters or more are refused with the file helpers' message.

#include <string>

// nDecode 0 compresses strInput into strOutput, 1 decompresses it; true on success. Compression writes
// the input's length into the header and fails when the bytes encoded differ from it. Decompression
// prints "___unpackSize=%x___" (the low 32 bits of the header's size, no line end) before it decodes.
// Its window is the header's dictionary, cut to the header's size when that is known; a window over
// 256 MiB is refused as "Unsupported .lzma properties".
bool LzmaCodeFile(const std::string& strInput, const std::string& strOutput, int nDecode);

inline bool LzmaCompressFile(const std::string& strInput, const std::string& strOutput)
{
    return LzmaCodeFile(strInput, strOutput, 0);
}

inline bool LzmaDecompressFile(const std::string& strInput, const std::string& strOutput)
{
    return LzmaCodeFile(strInput, strOutput, 1);
}

#endif // LZMA_FILE_H
