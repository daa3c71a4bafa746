// The trees of the caller's records: each live record's files in a tree of its own, so that an entry on
// one record never rewrites what another names.

#include <set>
#include <string>

#include "BinFile.h"
#include "FolderCommands.h"
#include "PathText.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
const char kTreePrefix[] = "/Record.";
const char kPackageFolderName[] = "/TmpDownloadPackage";
}  // namespace

std::string CZUV_QEX::RecordTreeFolder(unsigned nNumber) const
{
    return nNumber == 0 ? BaseRoot() : BaseRoot() + kTreePrefix + std::to_string(nNumber);
}

std::string CZUV_QEX::RecordTreeOf(const InstanceParams* pRecord) const
{
    const auto found = m_RecordTrees.find(pRecord);
    return found == m_RecordTrees.end() ? std::string() : RecordTreeFolder(found->second.nNumber);
}

void CZUV_QEX::EnterRecordTree(const InstanceParams* pRecord, bool bClaim)
{
    if (m_RootFolders.bEntered)
        throw CZUVQEXexception("A record's tree is entered twice.");
    unsigned nTree = 0;
    const auto found = m_RecordTrees.find(pRecord);
    if (found != m_RecordTrees.end())
        nTree = found->second.nNumber;
    else if (bClaim)
    {
        std::set<unsigned> held;
        for (const auto& record : m_RecordTrees)
            held.insert(record.second.nNumber);
        while (held.count(nTree) != 0)
            ++nTree;
    }
    // The root's own tree is the engine's folders as they stand: a caller of one record sees no change.
    if (nTree == 0)
        return;
    const std::string strTree = RecordTreeFolder(nTree);
    if (!CheckPathLength(strTree + "/AbsBlfTemp/" + BINFILE_NAME))
        throw CZUVQEXexception::Format("The record's folder %s is too long.", strTree.c_str());
    for (const char* pszFolder : {"", "/temp", "/AbsBlfTemp"})
        RequireFolder(strTree + pszFolder);
    m_RootFolders = {m_szTempRoot,   m_szTempFolder, m_szAbsBlfTempFolder, m_szTempSplitFolder,
                     m_szTmpDownloadPackageFolder, gBinFile.GetPath(), nTree, true};
    m_szTempRoot = strTree;
    m_szTempFolder = strTree + "/temp";
    m_szAbsBlfTempFolder = strTree + "/AbsBlfTemp";
    m_szTempSplitFolder = strTree + "/TempSplit";
    m_szTmpDownloadPackageFolder = found != m_RecordTrees.end() ? found->second.strPackageFolder : std::string();
    m_BlfParser.SetTempRoot(strTree);
    gBinFile.SetPath(m_szTempFolder + "/" + BINFILE_NAME);
}

void CZUV_QEX::LeaveRecordTree(const InstanceParams* pRecord, ERecordFill eFill) noexcept
{
    try
    {
        const bool bHeld = m_RecordTrees.count(pRecord) != 0;
        const unsigned nTree = m_RootFolders.bEntered ? m_RootFolders.nTree : 0;
        // The unpacked package of the tree, as the entry leaves it.
        std::string strPackage = m_szTmpDownloadPackageFolder;
        if (m_RootFolders.bEntered)
        {
            m_szTempRoot = m_RootFolders.strRoot;
            m_szTempFolder = m_RootFolders.strTemp;
            m_szAbsBlfTempFolder = m_RootFolders.strAbsBlfTemp;
            m_szTempSplitFolder = m_RootFolders.strTempSplit;
            m_szTmpDownloadPackageFolder = m_RootFolders.strPackage;
            m_BlfParser.SetTempRoot(m_szTempRoot);
            gBinFile.SetPath(m_RootFolders.strContainer);
            m_RootFolders = RootFolders();
        }
        if (eFill == ERecordFill::None)
        {
            if (!bHeld && nTree != 0)
                DeleteTempFolder(RecordTreeFolder(nTree));
            return;
        }
        RecordTree& tree = m_RecordTrees[pRecord];
        tree.nNumber = nTree;
        // The record names one of the tree's two kinds of files now; the other goes. The root's temp
        // folder is the engine's working folder, not the record's alone.
        if (eFill == ERecordFill::Temp && !strPackage.empty())
        {
            DeleteTempFolder(strPackage);
            strPackage.clear();
            if (nTree == 0)
                m_szTmpDownloadPackageFolder.clear();
        }
        if (eFill == ERecordFill::Package && nTree != 0)
            for (const char* pszFolder : {"/temp", "/AbsBlfTemp", "/TempSplit"})
                DeleteTempFolder(RecordTreeFolder(nTree) + pszFolder);
        tree.strPackageFolder = strPackage;
    }
    catch (...)
    {
    }
}

void CZUV_QEX::ReleaseRecordTree(const InstanceParams* pRecord) noexcept
{
    try
    {
        const auto found = m_RecordTrees.find(pRecord);
        if (found == m_RecordTrees.end())
            return;
        const RecordTree tree = found->second;
        m_RecordTrees.erase(found);
        if (tree.nNumber != 0)
        {
            DeleteTempFolder(RecordTreeFolder(tree.nNumber));
            return;
        }
        const std::string& strPackage = m_RootFolders.bEntered ? m_RootFolders.strPackage : m_szTmpDownloadPackageFolder;
        if (!strPackage.empty() && strPackage == BaseRoot() + kPackageFolderName)
        {
            DeleteTempFolder(strPackage);
            (m_RootFolders.bEntered ? m_RootFolders.strPackage : m_szTmpDownloadPackageFolder).clear();
        }
    }
    catch (...)
    {
    }
}

void CZUV_QEX::RemoveRecordTrees() noexcept
{
    try
    {
        for (const auto& held : m_RecordTrees)
            if (held.second.nNumber != 0)
                DeleteTempFolder(RecordTreeFolder(held.second.nNumber));
        m_RecordTrees.clear();
    }
    catch (...)
    {
    }
}
