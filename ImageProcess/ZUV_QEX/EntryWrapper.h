#ifndef ENTRY_WRAPPER_H
#define ENTRY_WRAPPER_H

// The one catch block of the exported entries: nothing crosses the C boundary as an exception.

#include <exception>
#include <utility>

#include "ShellCommands.h"
#include "ZUVQEXexception.h"

// Runs body() and returns its result; any exception is printed ("\nZUVQEX exception:\n%s\n\n" for
// the engine's, "\n exception: %s\n" for a standard one, "\n error catch\n" for anything else) and
// gives tFailure instead.
template <class T, class Body>
T RunExportedEntry(T tFailure, Body&& body) noexcept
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
        PrintLog("\n error catch\n");
    }
    return tFailure;
}

#endif  // ENTRY_WRAPPER_H
