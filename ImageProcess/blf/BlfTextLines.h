#ifndef BLF_TEXT_LINES_H
#define BLF_TEXT_LINES_H
// Building BLF text line by line. Lines are formatted whole: a value is never cut to fit a line
// buffer (the reader reports a line over its limit, so nothing is lost without a message).
#include <cstdarg>
#include <cstdio>
#include <string>

#include "TimLib.h"

__attribute__((format(printf, 2, 3))) inline void AppendLineF(std::string& strText, const char* szFormat, ...)
{
    char szBuffer[1024];
    va_list args;
    va_start(args, szFormat);
    const int nLength = vsnprintf(szBuffer, sizeof(szBuffer), szFormat, args);
    va_end(args);
    if (nLength < 0)
        return;
    if (static_cast<size_t>(nLength) < sizeof(szBuffer))
    {
        strText.append(szBuffer, static_cast<size_t>(nLength));
        return;
    }
    std::string strLong(static_cast<size_t>(nLength) + 1, '\0');
    va_start(args, szFormat);
    vsnprintf(&strLong[0], strLong.size(), szFormat, args);
    va_end(args);
    strLong.resize(static_cast<size_t>(nLength));
    strText += strLong;
}

// Overwrites a text that held key material before it is released.
inline void WipeBlfText(std::string& strText)
{
    volatile char* p = strText.empty() ? nullptr : &strText[0];
    for (size_t i = 0; i < strText.size(); ++i)
        p[i] = 0;
    strText.clear();
}

// Writes the text with CTimLib::WriteText; true when the stream is still good afterwards.
inline bool WriteBlfText(std::ostream& out, const std::string& strText)
{
    CTimLib::WriteText(out, strText);
    return out.good();
}

#endif  // BLF_TEXT_LINES_H
