// CBlfParser: object life cycle, the profile readers behind every INI-like file of the
// system, and small utilities.
#include "BlfParser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "AbsolutePath.h"
#include "FileIdentity.h"
#include "ImageDescription.h"
#include "ProgramOutput.h"
#include "ZUVQEXexception.h"

namespace
{

// Sizes above this do not fit the 32-bit size of the cache.
constexpr uint64_t kMaxProfileFileSize = 0xFFFFFFFFull;

// Does not return and unwinding closes no raw handle, so a caller holding a FILE or a descriptor
// must close it first, as LoadProfileFile does on each of its error paths.
[[noreturn]] void PrintAndThrow(const std::string& strMessage)
{
    PrintError("%s\n", strMessage.c_str());
    fflush(stdout);
    throw CZUVQEXexception(strMessage);
}

// "Open blf file failed" names neither the file nor the cause: the line after it does. The exception
// keeps the line alone.
[[noreturn]] void PrintOpenFailureAndThrow(const std::string& strFile, int nError)
{
    PrintError("Open blf file failed\n");
    PrintFileCause(strFile, nError);
    fflush(stdout);
    throw CZUVQEXexception("Open blf file failed");
}

// Trimming of a line: blanks and line feeds in front, line feeds, blanks and carriage
// returns at the end. Tabs are not blanks.
void TrimLineBounds(const char* pBegin, const char* pEnd, const char*& pFirst, const char*& pLast)
{
    // Comparing the two pointers before reading a character keeps an all-blank line inside its
    // range: it ends as an empty range, not as an overrun.
    while (pBegin < pEnd && (*pBegin == ' ' || *pBegin == '\n'))
        ++pBegin;
    while (pEnd > pBegin && (pEnd[-1] == ' ' || pEnd[-1] == '\n' || pEnd[-1] == '\r'))
        --pEnd;
    pFirst = pBegin;
    pLast = pEnd;
}

// Trimming of a key name or value: blanks, line feeds and carriage returns at both ends.
void TrimFieldBounds(const char*& pBegin, const char*& pEnd)
{
    while (pBegin < pEnd && (*pBegin == ' ' || *pBegin == '\n' || *pBegin == '\r'))
        ++pBegin;
    while (pEnd > pBegin && (pEnd[-1] == ' ' || pEnd[-1] == '\n' || pEnd[-1] == '\r'))
        --pEnd;
}

// The view points into the caller's text and copies nothing, so it lives only as long as that
// buffer.
std::string_view TrimField(const char* pBegin, const char* pEnd)
{
    TrimFieldBounds(pBegin, pEnd);
    return std::string_view(pBegin, pEnd - pBegin);
}

// Section-header test on a trimmed line; the name is a range of the line.
bool HeaderName(const char* pFirst, const char* pLast, std::string_view& name)
{
    if (pFirst == pLast || *pFirst != '[')
        return false;
    for (const char* p = pFirst + 1; p < pLast; ++p)
    {
        if (*p == '\r' || *p == '\n')
            return false;
        if (*p == ']')
        {
            // The first ']' ends the name and the rest of the line is ignored: "[A]B]" gives "A",
            // and "[]" is a valid header with an empty name.
            name = std::string_view(pFirst + 1, p - pFirst - 1);
            return true;
        }
    }
    return false;
}

// Walks the lines of a buffer; the callback gets each line without its line feed and
// returns false to stop.
template <typename Fn>
void ForEachLine(const char* pBuffer, uint32_t nSize, Fn fn)
{
    const char* p = pBuffer;
    const char* pEnd = pBuffer + nSize;
    while (p < pEnd)
    {
        // A last line without a line feed is still delivered, ending at pEnd, while a final line
        // feed adds no empty line: "a\nb" gives two lines, "a\n" one. The step past pEnd stays
        // within one past the allocation because LoadProfileFile allocates one byte more than the
        // file size.
        const char* pLineEnd = static_cast<const char*>(memchr(p, '\n', pEnd - p));
        if (!pLineEnd)
            pLineEnd = pEnd;
        if (!fn(p, pLineEnd))
            return;
        p = pLineEnd + 1;
    }
}

}  // namespace

// ---- property record ownership ----

EmmcTypeInfo::~EmmcTypeInfo()
{
    if (pImageList)
    {
        for (CImageDescription* pImage : *pImageList)
            delete pImage;
        delete pImageList;
    }
}

NandIdInfo::~NandIdInfo()
{
    for (CImageDescription* pImage : ImageList)
        delete pImage;
}

NandSignInfo::~NandSignInfo()
{
    // Each delete runs ~NandIdInfo, which frees that id's images, so ownership goes down from
    // signature to id to image and an image must not sit in two lists.
    for (NandIdInfo* pId : NandIdList)
        delete pId;
}

// ---- life cycle ----

CBlfParser::CBlfParser(const std::string& strTempRoot) : m_strTempRoot(strTempRoot) {}

CBlfParser::~CBlfParser()
{
    ResetParser();
    FreeBlfBuffer();
    // ResetParser keeps the DTIM key from one parse to the next, so it has to be dropped
    // separately here.
    m_TimDescriptor.SetDTIMKeyData(nullptr);
}

// The three lists hold raw owning pointers, so their elements are deleted before each clear.
// Because the lists are left empty, a second call, such as the one from the destructor, finds
// nothing to delete twice.
void CBlfParser::ResetParser()
{
    m_bDownloadMode = false;
    m_bBbcsEnabled = false;
    m_bCrcsEnabled = false;
    m_bTimhIncluded = false;
    m_bRecoveryTimhIncluded = false;
    m_bTimhInPartition3 = false;
    m_bDtimPresent = false;
    m_bHasEmmcImageList = false;
    m_MissingEnabledImages.clear();
    m_NamedImageFiles.clear();
    m_TimDescriptor.Reset();
    for (EraseOnlyArea* pArea : m_EraseOnlyAreas)
        delete pArea;
    m_EraseOnlyAreas.clear();
    for (EmmcTypeInfo* pType : m_EmmcTypeList)
        delete pType;
    m_EmmcTypeList.clear();
    for (NandSignInfo* pSign : m_NandSignList)
        delete pSign;
    m_NandSignList.clear();
}

// ---- profile readers ----

void CBlfParser::LoadProfileFile(const std::string& strFile)
{
    if (strFile.size() >= BLF_TEXT_BUFFER_SIZE)
        PrintAndThrow("Path of blf file is longer than 1023 characters: " + strFile.substr(0, 200) + "...");

    // Opened without blocking, so a FIFO in its place is refused instead of waiting for a writer.
    const int fd = open(strFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    // The check uses the open descriptor and not the path, so it describes the very file that will
    // be read. A failed open skips it and is reported further down.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)))
    {
        close(fd);
        PrintAndThrow("Blf file " + strFile + " is not a regular file" + NotRegularCause(strFile));
    }
    // After a failed open no other call runs before errno is read, so the reported cause is that
    // of open; otherwise it is that of fdopen.
    FILE* pFile = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!pFile)
    {
        const int nError = errno;
        // A failed fdopen leaves the descriptor with this function; after a successful one, fclose
        // closes it too. The error number is saved first because close may change errno.
        if (fd >= 0)
            close(fd);
        PrintOpenFailureAndThrow(strFile, nError);
    }

    // Starting at -1 lets one test below catch a failed seek as well as a failed ftello.
    off_t nSize = -1;
    if (fseeko(pFile, 0, SEEK_END) == 0)
        nSize = ftello(pFile);
    if (nSize < 0 || fseeko(pFile, 0, SEEK_SET) != 0)
    {
        const int nError = errno;
        fclose(pFile);
        PrintOpenFailureAndThrow(strFile, nError);
    }
    if (static_cast<uint64_t>(nSize) > kMaxProfileFileSize)
    {
        fclose(pFile);
        PrintAndThrow("Blf file " + strFile + " is 4 GiB or larger");
    }

    const uint32_t nFileSize = static_cast<uint32_t>(nSize);
    // The addition is done in size_t because a file of 0xFFFFFFFF bytes passes the size check and
    // a 32-bit sum would wrap to 0. The nothrow form turns a failed allocation into the class's
    // own exception type.
    std::unique_ptr<char[]> pBuffer(new (std::nothrow) char[static_cast<size_t>(nFileSize) + 1]);
    if (!pBuffer)
    {
        fclose(pFile);
        PrintAndThrow("Allocate memory failed");
    }
    memset(pBuffer.get(), 0, static_cast<size_t>(nFileSize) + 1);
    const size_t nRead = fread(pBuffer.get(), 1, nFileSize, pFile);
    fclose(pFile);
    // A short read, for instance when the file shrank after its size was taken, is refused, so the
    // index is never built over a zero-filled tail.
    if (nRead != nFileSize)
        PrintAndThrow("Read blf file " + strFile + " failed");

    // Lines and values live in 1024-byte buffers elsewhere: refuse what would not fit
    // instead of cutting it.
    uint32_t nLine = 0;
    bool bTooLong = false;
    ForEachLine(pBuffer.get(), nFileSize,
                [&](const char* pBegin, const char* pEnd)
                {
                    ++nLine;
                    // The carriage return of a CR LF ending does not count: 1023 characters plus
                    // '\r' make 1024, reduced to 1023, and pass. Stopping at the first long line
                    // leaves nLine at its number for the message.
                    size_t nLength = pEnd - pBegin;
                    if (nLength > 0 && pBegin[nLength - 1] == '\r')
                        --nLength;
                    if (nLength >= BLF_TEXT_BUFFER_SIZE)
                    {
                        bTooLong = true;
                        return false;
                    }
                    return true;
                });
    if (bTooLong)
        PrintAndThrow("Line " + std::to_string(nLine) + " of " + strFile + " is longer than 1023 characters");

    // The first line of a key in any block of its section wins, as a scan from the top finds it.
    CProfileIndex index;
    const char* pStart = pBuffer.get();
    // The length pass ran to the end, so nLine is now the line count of the whole file.
    index.Start(pStart, nLine);
    bool bInSection = false;
    ForEachLine(pStart, nFileSize,
                [&](const char* pBegin, const char* pEnd)
                {
                    const char* pFirst;
                    const char* pLast;
                    TrimLineBounds(pBegin, pEnd, pFirst, pLast);
                    std::string_view name;
                    if (HeaderName(pFirst, pLast, name))
                    {
                        index.BeginSection(name);
                        bInSection = true;
                        return true;
                    }
                    // Only the first '=' splits the line, so "a = b=c" has key "a" and value
                    // "b=c". Lines before the first section header are skipped.
                    const char* pEqual =
                        bInSection ? static_cast<const char*>(memchr(pFirst, '=', pLast - pFirst)) : nullptr;
                    // The value is kept as offsets from the buffer start, not yet trimmed in
                    // front. In "[S]\nKey = 12" the '=' is at offset 8, so the range is 9 to 12,
                    // and LookupProfile trims " 12" to "12".
                    if (pEqual)
                        index.AddKey(TrimField(pFirst, pEqual), static_cast<uint32_t>(pEqual + 1 - pStart),
                                     static_cast<uint32_t>(pLast - pStart));
                    return true;
                });

    // The members are replaced only after every check has passed, so a load that throws leaves the
    // previous cache whole. Moving the unique_ptr does not move the characters, so views into them
    // stay valid.
    m_pFileBuffer = std::move(pBuffer);
    m_nFileSize = nFileSize;
    m_strCachedFile = strFile;
    m_ProfileIndex = std::move(index);
}

bool CBlfParser::LookupProfile(std::string_view section, std::string_view key, const std::string& strFile,
                               const char*& pValue, const char*& pValueEnd)
{
    // The cache is matched by path text alone: a file rewritten under the same path is not seen
    // until FreeBlfBuffer is called. Loading another file replaces the buffer and invalidates
    // value pointers handed out earlier.
    if (!m_pFileBuffer || strFile != m_strCachedFile)
        LoadProfileFile(strFile);
    if (!m_pFileBuffer)
        PrintAndThrow("blf buffer is Null");

    uint32_t nBegin = 0, nEnd = 0;
    if (!m_ProfileIndex.Find(section, key, nBegin, nEnd))
        return false;
    pValue = m_pFileBuffer.get() + nBegin;
    pValueEnd = m_pFileBuffer.get() + nEnd;
    TrimFieldBounds(pValue, pValueEnd);
    return true;
}

bool CBlfParser::GetProfileString(const std::string& strSection, const std::string& strKey,
                                  const std::string& strDefault, std::string& strOut, const std::string& strFile)
{
    const char* pValue = nullptr;
    const char* pValueEnd = nullptr;
    // The default replaces a missing key only. A key present with nothing after '=' gives an empty
    // text and false.
    if (LookupProfile(strSection, strKey, strFile, pValue, pValueEnd))
        strOut.assign(pValue, pValueEnd);
    else
        strOut = strDefault;
    return !strOut.empty();
}

bool CBlfParser::GetProfileString(const char* szSection, const char* szKey, const char* szDefault, char* szOut,
                                  const char* szFile, size_t outSize)
{
    std::string strOut;
    GetProfileString(std::string(szSection ? szSection : ""), std::string(szKey ? szKey : ""),
                     std::string(szDefault ? szDefault : ""), strOut, std::string(szFile ? szFile : ""));
    if (!szOut || outSize == 0)
        return !strOut.empty();
    // A value that does not fit is refused, not cut: with 1024 bytes, 1023 characters are the
    // most, since the terminating zero needs one.
    if (strOut.size() >= outSize)
        PrintAndThrow(std::string("Value of ") + (szKey ? szKey : "") + " in " + (szFile ? szFile : "") +
                      " does not fit its buffer");
    memcpy(szOut, strOut.c_str(), strOut.size() + 1);
    return !strOut.empty();
}

uint32_t CBlfParser::GetProfileInt(const std::string& strSection, const std::string& strKey, uint32_t nDefault,
                                   const std::string& strFile)
{
    std::string strText;
    GetProfileString(strSection, strKey, "NOT_FOUND", strText, strFile);
    if (strText == "NOT_FOUND")
        return nDefault;
    // Base 0 takes the radix from the prefix: "0x10" is 16, "010" is 8, and "12abc" stops at 12.
    const uint32_t nValue = static_cast<uint32_t>(strtoul(strText.c_str(), nullptr, 0));
    if (nValue != 0)
        return nValue;
    // strtoul gives 0 both for a real zero and for text without a number, so the first character
    // decides: "0" and "0x0" return 0, while "abc" and an empty value return the default.
    return (!strText.empty() && strText[0] == '0') ? 0 : nDefault;
}

bool CBlfParser::HasProfileKey(const std::string& strSection, const std::string& strKey, const std::string& strFile)
{
    const char* pValue = nullptr;
    const char* pValueEnd = nullptr;
    // True also for a key with an empty value, which GetProfileString cannot tell from an empty
    // default.
    return LookupProfile(strSection, strKey, strFile, pValue, pValueEnd);
}

std::vector<std::string> CBlfParser::GetProfileKeyNames(const std::string& strSection, const std::string& strFile)
{
    if (!m_pFileBuffer || strFile != m_strCachedFile)
        LoadProfileFile(strFile);
    std::vector<std::string> names;
    // The names are copied into strings, so the result outlives the cached buffer.
    for (const std::string_view name : m_ProfileIndex.KeyNames(strSection))
        names.emplace_back(name);
    return names;
}

bool CBlfParser::IsSection(const std::string& strLine, std::string& strName)
{
    const char* pFirst;
    const char* pLast;
    TrimLineBounds(strLine.data(), strLine.data() + strLine.size(), pFirst, pLast);
    std::string_view name;
    if (!HeaderName(pFirst, pLast, name))
        return false;
    strName.assign(name);
    return true;
}

bool CBlfParser::IsSection(const char* szLine, char* szName)
{
    std::string strName;
    if (!szLine || !IsSection(std::string(szLine), strName))
        return false;
    if (szName)
    {
        // A longer name is cut to 1023 characters, so szName must have room for 1024 bytes.
        const size_t n = std::min(strName.size(), BLF_TEXT_BUFFER_SIZE - 1);
        memcpy(szName, strName.data(), n);
        szName[n] = '\0';
    }
    return true;
}

// Text, path, size and index are dropped together, since the index offsets mean nothing without
// their buffer.
void CBlfParser::FreeBlfBuffer()
{
    m_strCachedFile.clear();
    m_pFileBuffer.reset();
    m_nFileSize = 0;
    m_ProfileIndex.Clear();
}

// ---- utilities ----

void CBlfParser::SetOriginalBlfPath(const std::string& strPath)
{
    if (strPath.size() >= BLF_TEXT_BUFFER_SIZE)
        PrintAndThrow("Original blf path is longer than 1023 characters");
    m_szOldLayoutBlfPath = strPath;
}

bool CBlfParser::SetAbsolutePath(const std::string& strPath)
{
    m_bAbsolutePathSet = true;
    m_szAbsolutePath = strPath;
    // The leading :: selects the global function; without it the name would resolve to this
    // class's own member.
    if (!::SetAbsolutePath(m_szAbsolutePath, false))
        throw CZUVQEXexception("SetAbsolutePath failed ");
    return true;
}

bool CBlfParser::IsHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return true;
    // toupper is undefined for negative values other than EOF, hence the cast for bytes above
    // 0x7F.
    const char u = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return u >= 'A' && u <= 'F';
}

bool CBlfParser::TrimTrailingNonHex(char* szText)
{
    if (!szText || !*szText)
        return false;
    size_t i = strlen(szText) - 1;
    // Cuts from the end up to the last hex digit, so "12G;" becomes "12"; characters before that
    // digit are not checked. The loop stops at index 0, so the first character is never removed:
    // "xyz" becomes "x" and the result is false.
    while (i > 0)
    {
        if (IsHexDigit(szText[i]))
            return true;
        szText[i] = '\0';
        --i;
    }
    return IsHexDigit(szText[0]);
}
