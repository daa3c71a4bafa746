// The trees of the caller's records: each live record's files in a tree of its own, so that an entry on
// one record never rewrites what another names.

#include <pthread.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "BinFile.h"
#include "FolderCommands.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
const char kTreePrefix[] = "/Record.";
const char kPackageFolderName[] = "/TmpDownloadPackage";

// A plain mutex with its owner and depth: a recursive pthread mutex cannot be unlocked in a forked
// child (its owner is the parent's thread id), this one can.
struct EntryLock
{
    std::mutex mutex;
    std::atomic<std::thread::id> owner{};
    unsigned nDepth = 0;  // read and written by the owner alone
};

EntryLock& TheEntryLock()
{
    static EntryLock lock;
    return lock;
}

// The lock is taken across fork(), so that the child's copy of the engine is never one half-way
// through an entry, and the child is given it free.
struct ForkHandlers
{
    ForkHandlers() { pthread_atfork(&LockEntries, &UnlockEntries, &UnlockEntries); }
} s_ForkHandlers;
}  // namespace

void LockEntries() noexcept
{
    EntryLock& lock = TheEntryLock();
    const std::thread::id self = std::this_thread::get_id();
    if (lock.owner.load(std::memory_order_relaxed) != self)
    {
        lock.mutex.lock();
        lock.owner.store(self, std::memory_order_relaxed);
    }
    ++lock.nDepth;
}

void UnlockEntries() noexcept
{
    EntryLock& lock = TheEntryLock();
    if (--lock.nDepth != 0)
        return;
    lock.owner.store(std::thread::id(), std::memory_order_relaxed);
    lock.mutex.unlock();
}

std::string CZUV_QEX::RecordTreeFolder(unsigned nNumber) const
{
    return nNumber == 0 ? m_strProcessRoot : m_strProcessRoot + kTreePrefix + std::to_string(nNumber);
}

std::string CZUV_QEX::RecordTreeOf(const InstanceParams* pRecord) const
{
    const auto found = m_RecordTrees.find(pRecord);
    return found == m_RecordTrees.end() ? std::string() : RecordTreeFolder(found->second.nNumber);
}

std::string CZUV_QEX::RecordPackageOf(const InstanceParams* pRecord) const
{
    const auto found = m_RecordTrees.find(pRecord);
    return found == m_RecordTrees.end() ? std::string() : found->second.strPackageFolder;
}

void CZUV_QEX::HandOverFolders()
{
    const RecordFolders& folders = Folders();
    m_BlfParser.SetTempRoot(folders.strRoot);
    gBinFile.SetPath(folders.strContainer);
}

CZUV_QEX::RecordFolders CZUV_QEX::TreeFolders(unsigned nTree, const std::string& strPackage) const
{
    const std::string strTree = RecordTreeFolder(nTree);
    return {strTree, strTree + "/temp", strTree + "/AbsBlfTemp", strTree + "/TempSplit", strPackage,
            strTree + "/temp/" + BINFILE_NAME};
}

CZUV_QEX::TreeVisit CZUV_QEX::EnterRecordTree(const InstanceParams* pRecord, ETreeUse eUse)
{
    TreeVisit visit;
    visit.pRecord = pRecord;
    const auto found = m_RecordTrees.find(pRecord);
    if (m_InheritedRecords.count(pRecord) != 0)
    {
        // Filled before the fork: its files are the parent's, which this process never writes.
        if (eUse == ETreeUse::Held)
            throw CZUVQEXexception("The record was filled in the process this one was forked from: its files are "
                                   "that process's. Fill it again in this process.");
        m_InheritedRecords.erase(pRecord);
    }
    if (found != m_RecordTrees.end() && eUse != ETreeUse::Own)
    {
        visit.bHeld = true;
        visit.nTree = found->second.nNumber;
    }
    else if (eUse != ETreeUse::Held)
    {
        std::set<unsigned> held;
        for (const auto& record : m_RecordTrees)
            held.insert(record.second.nNumber);
        // An entry's own record never takes the root's tree: what it makes is moved or removed as a whole.
        visit.nTree = eUse == ETreeUse::Own ? 1 : 0;
        while (held.count(visit.nTree) != 0)
            ++visit.nTree;
    }
    else
        return visit;  // a record of no tree reads its files where they are
    const std::string strPackage = visit.bHeld ? found->second.strPackageFolder : std::string();
    RecordFolders folders = TreeFolders(visit.nTree, strPackage);
    if (visit.nTree == 0)
        folders.strContainer = m_RootFolders.strContainer;  // as start-up made it
    else
    {
        if (!CheckPathLength(folders.strAbsBlfTemp + "/" + BINFILE_NAME))
            throw CZUVQEXexception::Format("The record's folder %s is too long.", folders.strRoot.c_str());
        for (const std::string* pFolder : {&folders.strRoot, &folders.strTemp, &folders.strAbsBlfTemp})
            RequireFolder(*pFolder);
    }
    visit.pFolders = std::make_unique<RecordFolders>(std::move(folders));
    visit.pOuter = m_pFolders;
    m_pFolders = visit.pFolders.get();
    ++m_nTreeVisits;
    HandOverFolders();
    return visit;
}

namespace
{
// Removes a folder of a record's tree; throws, naming it, when it stays.
void RemoveTreeFolder(const std::string& strFolder)
{
    DeleteTempFolder(strFolder);
    if (FileExists(strFolder))
        throw CZUVQEXexception::Format("The record's folder %s could not be removed.", strFolder.c_str());
}
}  // namespace

void CZUV_QEX::LeaveRecordTree(TreeVisit& visit, ERecordFill eFill)
{
    if (!visit.pFolders)
        return;
    // Visits nest: the one left is the one in use, or the folders of another visit would stay in use.
    if (m_pFolders != visit.pFolders.get())
        throw CZUVQEXexception::Format("The folders of the record's tree %s are left while another tree's are in use.",
                                       visit.pFolders->strRoot.c_str());
    // The unpacked package of the tree, as the entry leaves it.
    const std::string strPackage = visit.pFolders->strPackage;
    m_pFolders = visit.pOuter;
    visit.pFolders.reset();
    --m_nTreeVisits;
    HandOverFolders();
    const unsigned nTree = visit.nTree;
    if (eFill == ERecordFill::None)
    {
        if (!visit.bHeld && nTree != 0)
            RemoveTreeFolder(RecordTreeFolder(nTree));
        return;
    }
    RecordTree& tree = m_RecordTrees[visit.pRecord];
    tree.nNumber = nTree;
    tree.strPackageFolder = strPackage;
    // The record names one of the tree's two kinds of files now; the other goes. The root's temp
    // folder is the engine's working folder, not the record's alone.
    if (eFill == ERecordFill::Temp && !strPackage.empty())
    {
        tree.strPackageFolder.clear();
        if (strPackage == TreeFolders(nTree, std::string()).strRoot + kPackageFolderName)
            RemoveTreeFolder(strPackage);
    }
    if (eFill == ERecordFill::Package && nTree != 0)
    {
        const RecordFolders folders = TreeFolders(nTree, std::string());
        for (const std::string* pFolder : {&folders.strTemp, &folders.strAbsBlfTemp, &folders.strTempSplit})
            RemoveTreeFolder(*pFolder);
    }
}

bool CZUV_QEX::ReleaseRecordTree(const InstanceParams* pRecord)
{
    m_InheritedRecords.erase(pRecord);
    const auto found = m_RecordTrees.find(pRecord);
    if (found == m_RecordTrees.end())
        return true;
    const RecordTree tree = found->second;
    m_RecordTrees.erase(found);
    // The root's record owns its package folder or its container in the root's temp folder; the temp
    // folder itself is the engine's working folder and stays.
    const std::string strFolder = tree.nNumber != 0 ? RecordTreeFolder(tree.nNumber)
                                  : tree.strPackageFolder == m_strProcessRoot + kPackageFolderName
                                      ? tree.strPackageFolder
                                      : std::string();
    if (tree.nNumber == 0 && Folders().strPackage == tree.strPackageFolder)
        Folders().strPackage.clear();
    if (tree.nNumber == 0 && tree.strPackageFolder.empty() && pRecord->BinFilePath != nullptr &&
        m_RootFolders.strContainer == pRecord->BinFilePath)
    {
        std::error_code ec;
        if (!std::filesystem::remove(m_RootFolders.strContainer, ec) && ec)
        {
            PrintError("The record's container %s could not be removed: %s\n", m_RootFolders.strContainer.c_str(),
                       ec.message().c_str());
            return false;
        }
    }
    if (strFolder.empty())
        return true;
    DeleteTempFolder(strFolder);
    if (!FileExists(strFolder))
        return true;
    PrintError("The record's folder %s could not be removed.\n", strFolder.c_str());
    return false;
}

void CZUV_QEX::RemoveRecordTrees() noexcept
{
    try
    {
        for (const auto& held : m_RecordTrees)
            if (held.second.nNumber != 0)
                DeleteTempFolder(RecordTreeFolder(held.second.nNumber));
            else if (m_bOwnTmpDownloadPackageFolder && held.second.strPackageFolder == m_strProcessRoot + kPackageFolderName)
                DeleteTempFolder(held.second.strPackageFolder);
        m_RecordTrees.clear();
    }
    catch (...)
    {
        // Said by the exit's check of the root (RemoveOwnFolders), which names what is left.
    }
}
