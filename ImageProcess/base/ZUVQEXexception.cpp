/*
 * Keeps one message string per exception; the printf-style factory formats into a fixed stack
 * buffer and hands the result to the C-string constructor.
 */
#include "ZUVQEXexception.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

// A null pointer becomes an empty message, because a std::string must not be built from null.
CZUVQEXexception::CZUVQEXexception(const char* pszMessage) : m_sMessage(pszMessage ? pszMessage : "") {}

CZUVQEXexception::CZUVQEXexception(const std::string& sMessage) : m_sMessage(sMessage) {}

CZUVQEXexception::CZUVQEXexception(const CZUVQEXexception& other) : m_sMessage(other.m_sMessage) {}

CZUVQEXexception& CZUVQEXexception::operator=(const CZUVQEXexception& other)
{
    m_sMessage = other.m_sMessage;
    return *this;
}

CZUVQEXexception::~CZUVQEXexception() {}

std::string CZUVQEXexception::GetMessage() const
{
    return m_sMessage;
}

CZUVQEXexception CZUVQEXexception::Format(const char* pszFormat, ...)
{
    // The engine's message buffer: 1024 bytes, at most 1023 characters survive.
    char szBuffer[MAX_MESSAGE_LENGTH + 1] = {0};
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(szBuffer, sizeof(szBuffer), pszFormat, args);
    va_end(args);
    // The message is copied, so nothing refers to szBuffer after the return.
    return CZUVQEXexception(szBuffer);
}
