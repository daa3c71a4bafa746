#ifndef ENTRY_WRAPPER_H
#define ENTRY_WRAPPER_H

// The one catch block of the exported entries: nothing crosses the C boundary as an exception.

#include <exception>
#include <utility>

#include "RunCommit.h"
#include "RunPlan.h"
#include "ProgramOutput.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

// What an entry prints for an exception that is neither the engine's nor a standard one.
enum class EUnknownExceptionText
{
    ErrorCatch,    // "\n error catch\n"
    UnknownError,  // "\nUnknown exception error\n"
};

// Holds the process's entry lock (LockEntries) for its life.
class CEntryLock
{
public:
    CEntryLock() noexcept { LockEntries(); }
    ~CEntryLock() { UnlockEntries(); }
    CEntryLock(const CEntryLock&) = delete;
    CEntryLock& operator=(const CEntryLock&) = delete;
};

// Runs body() under the entry lock, in the process's own root (CZUV_QEX::RequireOwnProcess), as a run of
// its own (CRunCommit::BeginRun), and returns its result; any exception is printed ("\nZUVQEX
// exception:\n%s\n\n" for the engine's, "\n exception: %s\n" for a standard one, the chosen text for
// anything else) and gives tFailure instead.
template <class T, class Body>
T RunExportedEntry(EUnknownExceptionText eUnknown, T tFailure, Body&& body) noexcept
{
    const CEntryLock lock;
    try
    {
        g_Engine.RequireOwnProcess();
        CRunCommit::BeginRun();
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

// Works one entry in a record's own tree (CZUV_QEX::EnterRecordTree) and points the engine back on
// every way out. Done() says, once the entry has succeeded, which files the record now names, and
// throws when the tree cannot be left as that fill says; on a way out without Done() a folder that
// could not be removed is said in a line (the entry fails already).
class CRecordTreeScope
{
public:
    CRecordTreeScope(const InstanceParams* pRecord, CZUV_QEX::ETreeUse eUse)
        : m_visit(g_Engine.EnterRecordTree(pRecord, eUse))
    {
    }
    ~CRecordTreeScope()
    {
        try
        {
            g_Engine.LeaveRecordTree(m_visit, CZUV_QEX::ERecordFill::None);
        }
        catch (const CZUVQEXexception& e)
        {
            PrintError("%s\n", e.GetMessage().c_str());
        }
        catch (const std::exception& e)
        {
            PrintError("Leaving a record's folders failed: %s\n", e.what());
        }
    }
    CRecordTreeScope(const CRecordTreeScope&) = delete;
    CRecordTreeScope& operator=(const CRecordTreeScope&) = delete;
    void Done(CZUV_QEX::ERecordFill eFill) { g_Engine.LeaveRecordTree(m_visit, eFill); }

private:
    CZUV_QEX::TreeVisit m_visit;
};

// The plan of one entry's files, active for the entry's life: from the start it owns the engine's own
// folders, and the entry adds what it reads and writes; each folder it writes into is settled (what a
// killed commit left there put right) when its first output there is recorded.
class CEntryPlan
{
public:
    CEntryPlan() : m_scope(m_plan)
    {
        g_Engine.AddOwnFoldersTo(m_plan);
        m_plan.SettleOutputFoldersWith(&CRunCommit::Recover);
    }
    CEntryPlan(const CEntryPlan&) = delete;
    CEntryPlan& operator=(const CEntryPlan&) = delete;
    CRunPlan& Plan() { return m_plan; }

private:
    CRunPlan m_plan;  // before m_scope, which makes it active
    CRunPlan::CScope m_scope;
};

#endif  // ENTRY_WRAPPER_H
