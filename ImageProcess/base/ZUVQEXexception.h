#ifndef ZUVQEXEXCEPTION_H
#define ZUVQEXEXCEPTION_H

#include <string>

// The engine's one exception type. Deliberately not derived from std::exception, so a handler for
// standard exceptions lets it pass. Throw by value, catch by value or const reference.
class CZUVQEXexception
{
public:
    // Messages are limited to 1023 characters (the engine's 1024-byte message buffer).
    static constexpr size_t MAX_MESSAGE_LENGTH = 1023;

    explicit CZUVQEXexception(const char* pszMessage);
    explicit CZUVQEXexception(const std::string& sMessage);
    CZUVQEXexception(const CZUVQEXexception& other);
    CZUVQEXexception& operator=(const CZUVQEXexception& other);
    virtual ~CZUVQEXexception();

    std::string GetMessage() const;

    // printf-style construction: the formatted text keeps its first MAX_MESSAGE_LENGTH characters.
    static CZUVQEXexception Format(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

private:
    std::string m_sMessage;
};

#endif // ZUVQEXEXCEPTION_H
