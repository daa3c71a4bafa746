#ifndef ENTRY_WRAPPER_H
#define ENTRY_WRAPPER_H

// The one catch block of the exported entries: nothing crosses the C boundary as an exception.

#include <exception>
#include <utility>

#include "ShellCommands.h"
#include "ZUVQEXexception.h"

// What an entry prints for an exception that is neither the engine's nor a standard one.
enum class EUnknownExceptionText
{
    ErrorCatch,    // "\n error catch\n"
    UnknownError,  // "\nUnknown exception error\n"
};

// Runs body() and returns its result; any exception is printed ("\nZUVQEX exception:\n%s\n\n" for
// the engine's, "\n exception: %s\n" for a standard one, the chosen text for anything else) and
// gives tFailure instead.
template <class T, class Body>
T RunExportedEntry(EUnknownExceptionText eUnknown, T tFailure, Body&& body) noexcept
{
    try
    {
        return std::forward<Body>(body)();
    }
    catch (const CZUVQEXexception& e)
    {
        PrintLog("\nZUVQEX exception:\n%s\n\n", e.GetMessage().c_str());
    }
    catch (const std::exception& e)
    {
        PrintLog("\n exception: %s\n", e.what());
    }
    catch (...)
    {
        PrintLog(eUnknown == EUnknownExceptionText::UnknownError ? "\nUnknown exception error\n" : "\n error catch\n");
    }
    return tFailure;
}

template <class T, class Body>
T RunExportedEntry(T tFailure, Body&& body) noexcept
{
    return RunExportedEntry(EUnknownExceptionText::ErrorCatch, tFailure, std::forward<Body>(body));
}

// Hangs a caller's record on an engine pointer for the length of one entry and clears the pointer on
// every way out, so the engine never keeps a record its caller may free.
template <class T>
class CAttachedRecord
{
public:
    CAttachedRecord(T*& pSlot, T* pRecord) : m_pSlot(pSlot) { m_pSlot = pRecord; }
    ~CAttachedRecord() { m_pSlot = nullptr; }
    CAttachedRecord(const CAttachedRecord&) = delete;
    CAttachedRecord& operator=(const CAttachedRecord&) = delete;

private:
    T*& m_pSlot;
};

#endif  // ENTRY_WRAPPER_H
