#ifndef TEST_SUPPORT_SYNC_TRACE_H
#define TEST_SUPPORT_SYNC_TRACE_H

// Reads the record SyncTrace.c (preloaded into a run) made, and judges the outputs the run reported by
// what a power cut right after the run would keep: a file's data are on the disk once the file was synced
// after its last write; a name once its folder was synced after the name was made (a sync of the whole
// file system counts for both). A name the run never made (a folder that was there before) needs nothing.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "TestProcess.h"

namespace test_support
{
class CSyncTrace
{
public:
    explicit CSyncTrace(const std::string& sPath)
    {
        std::ifstream in(sPath);
        std::string line;
        for (long n = 1; std::getline(in, line); ++n)
        {
            std::istringstream words(line);
            std::string kind, id, rest;
            words >> kind >> id;
            std::getline(words, rest);
            if (!rest.empty() && rest[0] == ' ')
                rest.erase(0, 1);
            if (kind == "sync" && id.empty())
                m_lastSyncAll = n;
            else if (kind == "sync")
            {
                m_syncs[id].push_back(n);
                ++m_nSyncsOfKind[rest];
            }
            else if (kind == "syncfs")
                m_syncfs[id].push_back(n);
            else if (kind == "write")
                m_lastWrite[id] = n;
            else if (kind == "name")
                m_lastName[id + "/" + rest] = n;
            else if (kind == "failed")
                ++m_nFailed;
            else
                continue;
            ++m_nEvents;
        }
    }

    long Events() const { return m_nEvents; }
    // The syncs the library made fail (ZQ_SYNC_FAIL).
    long FailedSyncs() const { return m_nFailed; }
    // The fsync and fdatasync calls of folders ('d') or files ('f').
    long Syncs(char kind) const
    {
        const auto it = m_nSyncsOfKind.find(std::string(1, kind));
        return it == m_nSyncsOfKind.end() ? 0 : it->second;
    }

    // What a power cut right after the run could lose of sPath (a file, or a folder with all it holds but
    // the hidden names, a run's locks and claims), its name and the names above it: one line each; empty
    // when all of it is on the disk.
    std::vector<std::string> Unsynced(const std::string& sPath) const
    {
        namespace fs = std::filesystem;
        std::vector<std::string> problems;
        std::vector<fs::path> entries{fs::path(sPath)};
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(sPath, ec)))
            for (fs::recursive_directory_iterator it(sPath, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().filename().string().rfind('.', 0) != 0)  // the run's own lock or claim
                    entries.push_back(it->path());
        for (fs::path p = fs::path(sPath).parent_path(); p.has_relative_path(); p = p.parent_path())
            entries.push_back(p);
        for (const fs::path& entry : entries)
        {
            struct stat st;
            if (lstat(entry.c_str(), &st) != 0)
            {
                problems.push_back(entry.string() + " is not there");
                continue;
            }
            const std::string sId = Id(st);
            if (S_ISREG(st.st_mode))
            {
                const auto w = m_lastWrite.find(sId);
                const long nWritten = w == m_lastWrite.end() ? 0 : w->second;
                if (!SyncedAfter(sId, Device(st), nWritten))
                    problems.push_back("the data of " + entry.string() + " are not synced after its last write");
            }
            struct stat folder;
            if (lstat(entry.parent_path().c_str(), &folder) != 0)
                continue;
            const auto made = m_lastName.find(Id(folder) + "/" + entry.filename().string());
            if (made != m_lastName.end() && !SyncedAfter(Id(folder), Device(folder), made->second))
                problems.push_back("the name " + entry.string() + " is not synced after it was made (folder " +
                                   entry.parent_path().string() + ")");
        }
        return problems;
    }

private:
    static std::string Id(const struct stat& st)
    {
        return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
               std::to_string(static_cast<unsigned long long>(st.st_ino));
    }
    static std::string Device(const struct stat& st)
    {
        return std::to_string(static_cast<unsigned long long>(st.st_dev));
    }
    static bool After(const std::vector<long>& at, long n)
    {
        for (long m : at)
            if (m > n)
                return true;
        return false;
    }
    bool SyncedAfter(const std::string& sId, const std::string& sDevice, long n) const
    {
        const auto s = m_syncs.find(sId);
        const auto f = m_syncfs.find(sDevice);
        return m_lastSyncAll > n || (s != m_syncs.end() && After(s->second, n)) ||
               (f != m_syncfs.end() && After(f->second, n));
    }

    std::map<std::string, std::vector<long>> m_syncs;
    std::map<std::string, std::vector<long>> m_syncfs;
    std::map<std::string, long> m_lastWrite;
    std::map<std::string, long> m_lastName;
    long m_lastSyncAll = 0;
    long m_nEvents = 0;
    long m_nFailed = 0;
    std::map<std::string, long> m_nSyncsOfKind;
};

// Runs strProgram with args under the preloaded trace library strLibrary, with env besides.
inline ProgramResult RunUnderSyncTrace(const std::string& strProgram, const std::vector<std::string>& args,
                                       std::vector<std::pair<std::string, std::string>> env, const std::string& strLibrary)
{
    std::vector<std::string> argv{strProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    env.emplace_back("LD_PRELOAD", strLibrary);
    return RunArgvWithin(argv, std::chrono::minutes(2), env);
}
}  // namespace test_support

#endif  // TEST_SUPPORT_SYNC_TRACE_H
