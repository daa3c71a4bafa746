/*
 * Packs files into flat zip archives and unpacks such archives into a folder, with libzip doing
 * the format work. For writing, the whole member list is checked first, then libzip sends its
 * output through a callback into a replacement file, which is committed only after zip_close has
 * succeeded and abandoned otherwise. For reading, every member is checked for name, type, method
 * and size before the first one is extracted. The functions at the end wrap these two paths with
 * folder listing and log lines, and turn the result into 1 or 0.
 */
#include "ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>

#include "FileIdentity.h"
#include "FolderCommands.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ReplacementFile.h"

namespace fs = std::filesystem;

namespace
{
// The time every written member carries, as the local time that libzip turns into a DOS date:
// 1980-01-01 00:00.
time_t FixedMemberTime()
{
    struct tm tmFixed = {};
    // tm_year counts from 1900 and tm_mon from 0, so 80, 0 and 1 mean 1 January 1980, the earliest
    // day a DOS date can hold.
    tmFixed.tm_year = 80;
    tmFixed.tm_mon = 0;
    tmFixed.tm_mday = 1;
    // Lets mktime decide whether daylight saving applies, so that converting back to local time
    // gives midnight again.
    tmFixed.tm_isdst = -1;
    return mktime(&tmFixed);
}

// A regular file with rw-r--r--. AddMember shifts it into the upper 16 bits of the external
// attributes, where Unix zip tools keep the mode: 0100644 is 0x81A4 and becomes 0x81A40000.
constexpr zip_uint32_t kMemberMode = 0100644;

// libzip's write target: the stream of a replacement file. The archive starts empty; libzip writes it
// front to back and seeks back only to complete the local headers.
struct WriteTarget
{
    // Borrowed from WriteZipArchive, which keeps the file alive until libzip has closed or
    // discarded the archive.
    CReplacementFile* pFile = nullptr;
    // The callback's last failure, which libzip fetches with ZIP_SOURCE_ERROR. WriteZipArchive
    // initialises and finishes it.
    zip_error_t error;
};

// Answers libzip's source commands. The reading half describes an existing archive of no bytes,
// and the writing half works on the replacement file's stream. A failure returns -1 and leaves its
// cause in target.error; success returns 0, or the count, position or bitmap that the command asks
// for.
zip_int64_t WriteTargetCallback(void* pState, void* pData, zip_uint64_t uiLength, zip_source_cmd_t nCommand)
{
    WriteTarget& target = *static_cast<WriteTarget*>(pState);
    FILE* pStream = target.pFile->Stream();
    switch (nCommand)
    {
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_READ:  // the archive being replaced holds nothing
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
        return 0;
    case ZIP_SOURCE_STAT:
    {
        // uiLength is the size of libzip's buffer here, so it must hold a whole zip_stat_t before
        // the struct is filled in.
        if (uiLength < sizeof(zip_stat_t))
        {
            zip_error_set(&target.error, ZIP_ER_INVAL, 0);
            return -1;
        }
        zip_stat_t* pStat = static_cast<zip_stat_t*>(pData);
        zip_stat_init(pStat);
        // Only the size is marked as known. A successful stat must return the size of the struct,
        // not 0.
        pStat->valid = ZIP_STAT_SIZE;
        pStat->size = 0;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&target.error, pData, uiLength);
    case ZIP_SOURCE_SUPPORTS:
        // libzip uses this bitmap to decide whether the source can be written, so a command
        // handled above or below must also be listed here. The -1 ends the argument list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                              ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                              ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_BEGIN_WRITE:
        if (pStream == nullptr || fseeko(pStream, 0, SEEK_SET) != 0)
        {
            zip_error_set(&target.error, ZIP_ER_WRITE, errno);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_WRITE:
        // A short count is a failure even when some bytes went out, because libzip expects the
        // full length back.
        if (pStream == nullptr || fwrite(pData, 1, uiLength, pStream) != uiLength)
        {
            zip_error_set(&target.error, ZIP_ER_WRITE, errno);
            return -1;
        }
        return static_cast<zip_int64_t>(uiLength);
    case ZIP_SOURCE_SEEK_WRITE:
    {
        // The macro compares uiLength with the size of the argument struct and sets target.error
        // itself, so the null case only has to return.
        zip_source_args_seek_t* pArgs = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, pData, uiLength, &target.error);
        if (pArgs == nullptr)
            return -1;
        if (pStream == nullptr || fseeko(pStream, static_cast<off_t>(pArgs->offset), pArgs->whence) != 0)
        {
            zip_error_set(&target.error, ZIP_ER_SEEK, errno);
            return -1;
        }
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
    {
        // A missing stream gives -1 and so takes the same path as a failed ftello.
        const off_t llAt = pStream != nullptr ? ftello(pStream) : -1;
        if (llAt < 0)
        {
            zip_error_set(&target.error, ZIP_ER_TELL, errno);
            return -1;
        }
        return static_cast<zip_int64_t>(llAt);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
        // Pushes out what stdio still buffers, so that a write error held back until now makes
        // zip_close fail while the file can still be abandoned.
        if (pStream == nullptr || fflush(pStream) != 0)
        {
            zip_error_set(&target.error, ZIP_ER_WRITE, errno);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
        // Nothing is undone here, since WriteZipArchive abandons the whole file when zip_close
        // fails.
        return 0;
    default:
        zip_error_set(&target.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Names of the members in order; a second member of one stored name is refused naming both.
bool CheckMembers(const std::vector<ZipMember>& members, const std::string& strArchive)
{
    // By default libzip removes an archive without entries instead of writing it, so an empty list
    // is stopped before any file is created.
    if (members.empty())
    {
        PrintError("The archive %s would hold no file.\n", strArchive.c_str());
        return false;
    }
    std::map<std::string, const ZipMember*> byName;
    for (const ZipMember& member : members)
    {
        // A stored name must be a single path component. The empty name is what FlatMemberName
        // yields for a path that ends in a slash.
        if (member.strName.empty() || member.strName == "." || member.strName == ".." ||
            member.strName.find('/') != std::string::npos)
        {
            PrintError("The file %s cannot be stored in %s under the name \"%s\".\n", member.strSource.c_str(),
                       strArchive.c_str(), member.strName.c_str());
            return false;
        }
        struct stat st;
        // stat follows links, so a link to a regular file is accepted and a dangling one is
        // reported as missing.
        const bool bFound = stat(member.strSource.c_str(), &st) == 0;
        if (!bFound || !S_ISREG(st.st_mode))
        {
            PrintError("The file %s for %s is %s.\n", member.strSource.c_str(), strArchive.c_str(),
                       bFound ? "not a regular file" : "missing");
            return false;
        }
        // On a clash emplace leaves the first entry in place, so the message can name both
        // sources: a/x.bin and b/x.bin both stored as x.bin. The pointers stay valid because
        // members is not changed during the loop.
        const auto inserted = byName.emplace(member.strName, &member);
        if (!inserted.second)
        {
            PrintError("The files %s and %s would both be stored as %s in %s.\n",
                       inserted.first->second->strSource.c_str(), member.strSource.c_str(), member.strName.c_str(),
                       strArchive.c_str());
            return false;
        }
    }
    return true;
}

// Adds one member with the fixed time, mode and compression; false after a message.
bool AddMember(zip_t* pZip, const ZipMember& member, const std::string& strArchive, time_t tFixed)
{
    // libzip opens the file only when the archive is closed, and then names the archive alone.
    if (const int nReadError = ReadError(member.strSource))
    {
        PrintError("The file %s cannot be added to %s: it cannot be read.\n", member.strSource.c_str(),
                   strArchive.c_str());
        PrintFileCause(member.strSource, nReadError);
        return false;
    }
    zip_error_t error;
    zip_error_init(&error);
    // Start 0 and length -1 stand for the whole file.
    zip_source_t* pSource = zip_source_file_create(member.strSource.c_str(), 0, -1, &error);
    zip_int64_t llIndex = -1;
    if (pSource != nullptr)
    {
        // On success the archive owns the source. On failure ownership stays here, which is why
        // only that branch frees it.
        llIndex = zip_file_add(pZip, member.strName.c_str(), pSource, 0);
        if (llIndex < 0)
        {
            zip_source_free(pSource);
            // Copies the archive's error, so that both ways of ending without an index leave their
            // reason in the local error.
            zip_error_set(&error, zip_error_code_zip(zip_get_error(pZip)), zip_error_code_system(zip_get_error(pZip)));
        }
    }
    const zip_uint64_t uiIndex = static_cast<zip_uint64_t>(llIndex);
    // The test of llIndex must come first: at -1 the cast index is meaningless, and the short
    // circuit keeps it from being used. Compression flags of 0 select deflate's default level.
    if (llIndex < 0 || zip_set_file_compression(pZip, uiIndex, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(pZip, uiIndex, tFixed, 0) != 0 ||
        zip_file_set_external_attributes(pZip, uiIndex, 0, ZIP_OPSYS_UNIX, kMemberMode << 16) != 0)
    {
        const char* pszReason = llIndex < 0 ? zip_error_strerror(&error) : zip_strerror(pZip);
        PrintError("The file %s cannot be added to %s: %s\n", member.strSource.c_str(), strArchive.c_str(), pszReason);
        zip_error_fini(&error);
        return false;
    }
    zip_error_fini(&error);
    return true;
}

// The free bytes of the file system that holds the folder; the limit itself when it cannot be read.
uint64_t FreeBytes(const std::string& strFolder, uint64_t ullLimit)
{
    struct statvfs vfs;
    // Returning the limit makes the free-space test in ListMembers pass for every total that the
    // limit itself allows.
    if (statvfs(strFolder.c_str(), &vfs) != 0)
        return ullLimit;
    // f_bavail counts blocks of f_frsize bytes open to unprivileged processes: 1000 blocks of 4096
    // bytes make 4096000.
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

// One member of a read archive, checked.
struct ReadMember
{
    zip_uint64_t uiIndex = 0;
    std::string strName;  // as stored
    std::string strFlat;  // as extracted
    // The size the archive declares; ExtractMember accepts neither more nor fewer bytes.
    uint64_t ullSize = 0;
};

// The member list of an open archive, checked as the header says; false after a message.
bool ListMembers(zip_t* pZip, const std::string& strArchive, const std::string& strFolder, uint64_t ullLimit,
                 std::vector<ReadMember>& members)
{
    const zip_int64_t llCount = zip_get_num_entries(pZip, 0);
    // Maps the extracted name to the stored one, so that a clash can be reported with both stored
    // names.
    std::map<std::string, std::string> byFlat;
    // Read once before anything is extracted, so it is compared with the running total and not
    // with single members.
    const uint64_t ullFree = FreeBytes(strFolder, ullLimit);
    uint64_t ullTotal = 0;
    for (zip_int64_t i = 0; i < llCount; ++i)
    {
        const zip_uint64_t uiIndex = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        // The raw flag returns the name's bytes as stored, without conversion to UTF-8. Name and
        // size must both be present, because the checks below rest on them.
        if (zip_stat_index(pZip, uiIndex, ZIP_FL_ENC_RAW, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
            (st.valid & ZIP_STAT_SIZE) == 0)
        {
            PrintError("The download package %s: member %lld cannot be read: %s\n", strArchive.c_str(),
                       static_cast<long long>(i), zip_strerror(pZip));
            return false;
        }
        const std::string strName = st.name;
        zip_uint8_t uiSystem = 0;
        zip_uint32_t uiAttributes = 0;
        if (zip_file_get_external_attributes(pZip, uiIndex, 0, &uiSystem, &uiAttributes) != 0)
            uiAttributes = 0;
        // Unix archives keep st_mode in the upper 16 bits. Attributes of 0xA1FF0000 give mode
        // 0120777, whose type bits mean a symbolic link, which is refused below. A type of 0 means
        // that the archive states none, and the member then counts as a regular file.
        const mode_t nType = uiSystem == ZIP_OPSYS_UNIX ? ((uiAttributes >> 16) & S_IFMT) : 0;
        const bool bFolderRecord = !strName.empty() && strName.back() == '/';
        if (bFolderRecord && st.size == 0 && (nType == 0 || nType == S_IFDIR))
            continue;  // a folder record carries no file; -j drops it
        // A name ending in a slash gets this far only if it has data or states a type other than a
        // folder.
        if (bFolderRecord || (nType != 0 && nType != S_IFREG))
        {
            PrintError("The download package %s: member %s is not a regular file.\n", strArchive.c_str(),
                       strName.c_str());
            return false;
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE)
        {
            PrintError("The download package %s: member %s is encrypted.\n", strArchive.c_str(), strName.c_str());
            return false;
        }
        // The second argument of 0 asks whether libzip can decompress the method, not whether it
        // can compress with it.
        if ((st.valid & ZIP_STAT_COMP_METHOD) != 0 && !zip_compression_method_supported(st.comp_method, 0))
        {
            PrintError("The download package %s: member %s is compressed by a method that cannot be read.\n",
                       strArchive.c_str(), strName.c_str());
            return false;
        }
        // Folders in the stored name are dropped, so sub/x.bin lands directly in strFolder as
        // x.bin. The length check covers the full target path.
        const std::string strFlat = FlatMemberName(strName);
        if (strFlat.empty() || strFlat == "." || strFlat == ".." || !CheckPathLength(strFolder + "/" + strFlat))
        {
            PrintError("The download package %s: member %s has no usable file name.\n", strArchive.c_str(),
                       strName.c_str());
            return false;
        }
        // Found here, a clash is reported before any file is written; otherwise the second member
        // would fail in ExtractMember on O_EXCL.
        const auto inserted = byFlat.emplace(strFlat, strName);
        if (!inserted.second)
        {
            PrintError("The download package %s: members %s and %s would both be extracted as %s.\n",
                       strArchive.c_str(), inserted.first->second.c_str(), strName.c_str(), strFlat.c_str());
            return false;
        }
        ullTotal += st.size;
        // The size is also tested by itself because the sum can wrap: a total of 10 plus a size of
        // 2^64 - 5 gives 5, which would pass the second test alone.
        if (st.size > ullLimit || ullTotal > ullLimit)
        {
            PrintError("The download package %s: member %s brings its unpacked size to %llu bytes, over the %llu "
                       "bytes allowed.\n",
                       strArchive.c_str(), strName.c_str(), static_cast<unsigned long long>(ullTotal),
                       static_cast<unsigned long long>(ullLimit));
            return false;
        }
        // Within the limit, the room the folder's file system has left is the limit.
        if (ullTotal > ullFree)
        {
            PrintError("The download package %s: member %s brings its unpacked size to %llu bytes, more than the "
                       "%llu bytes free in %s.\n",
                       strArchive.c_str(), strName.c_str(), static_cast<unsigned long long>(ullTotal),
                       static_cast<unsigned long long>(ullFree), strFolder.c_str());
            return false;
        }
        ReadMember member;
        member.uiIndex = uiIndex;
        member.strName = strName;
        member.strFlat = strFlat;
        member.ullSize = st.size;
        members.push_back(member);
    }
    return true;
}

// Copies one member into a new file of the folder; exactly its size, its CRC checked by libzip at the
// end. False after a message.
bool ExtractMember(zip_t* pZip, const ReadMember& member, const std::string& strArchive, const std::string& strFolder)
{
    const std::string strTarget = strFolder + "/" + member.strFlat;
    // O_CREAT with O_EXCL fails when the name exists, even as a dangling link, so no existing file
    // is overwritten. The mode 0666 is narrowed by the umask; the mode stored in the archive is
    // not applied.
    const int fd = open(strTarget.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        PrintError("The download package %s: member %s cannot be written to %s: %s\n", strArchive.c_str(),
                   member.strName.c_str(), strTarget.c_str(), strerror(errno));
        return false;
    }
    zip_file_t* pFile = zip_fopen_index(pZip, member.uiIndex, 0);
    // Empty as long as all goes well. The first problem is kept, and every path after the open
    // runs through the closing calls below.
    std::string strProblem;
    if (pFile == nullptr)
        strProblem = zip_strerror(pZip);
    std::vector<char> buffer(1 << 16);
    uint64_t ullDone = 0;
    while (pFile != nullptr && strProblem.empty())
    {
        // Reading goes on until 0 instead of stopping at ullSize, because libzip compares the CRC
        // only when it reaches the end of the data.
        const zip_int64_t llRead = zip_fread(pFile, buffer.data(), buffer.size());
        if (llRead < 0)
        {
            strProblem = zip_file_strerror(pFile);
            break;
        }
        if (llRead == 0)
            break;
        ullDone += static_cast<uint64_t>(llRead);
        // Tested before the block is written, so that no byte beyond the size counted in
        // ListMembers reaches the disk.
        if (ullDone > member.ullSize)
        {
            strProblem = "it holds more bytes than its header says";
            break;
        }
        const char* p = buffer.data();
        size_t nLeft = static_cast<size_t>(llRead);
        while (nLeft > 0)
        {
            // write may take only part of the block: 40000 of 65536 bytes leaves 25536 for the
            // next round. An interrupted call is simply repeated.
            const ssize_t nWritten = write(fd, p, nLeft);
            if (nWritten < 0 && errno == EINTR)
                continue;
            if (nWritten <= 0)
            {
                strProblem = strerror(errno);
                // Leaves the inner loop only; the outer one ends because strProblem is no longer
                // empty.
                break;
            }
            p += nWritten;
            nLeft -= static_cast<size_t>(nWritten);
        }
    }
    if (strProblem.empty() && ullDone != member.ullSize)
        strProblem = "it holds fewer bytes than its header says";
    if (pFile != nullptr)
        zip_fclose(pFile);
    // close can report a write error that was delayed until now. It must not replace an earlier
    // cause.
    if (close(fd) != 0 && strProblem.empty())
        strProblem = strerror(errno);
    if (!strProblem.empty())
    {
        PrintError("The download package %s: member %s cannot be extracted: %s\n", strArchive.c_str(),
                   member.strName.c_str(), strProblem.c_str());
        return false;
    }
    return true;
}

// Every file below the folder (links followed as zip -r follows them), in path order.
bool FolderFiles(const std::string& strFolder, std::vector<std::string>& files)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(strFolder, fs::directory_options::none, ec), end;
    // increment reports through ec instead of throwing, and a failure also ends the loop, so ec
    // has to be tested again afterwards.
    for (; !ec && it != end; it.increment(ec))
    {
        std::error_code ecType;
        // A failed type query also gives false, so such an entry is listed and left for
        // CheckMembers to refuse.
        if (!it->is_directory(ecType))
            files.push_back(it->path().string());
    }
    if (ec)
    {
        PrintError("The folder %s cannot be listed: %s\n", strFolder.c_str(), ec.message().c_str());
        return false;
    }
    // Directory order depends on the file system; sorting gives the same member order for the same
    // paths.
    std::sort(files.begin(), files.end());
    return true;
}

// Equal last components pass here and are refused later by CheckMembers.
std::vector<ZipMember> FlatMembers(const std::vector<std::string>& files)
{
    std::vector<ZipMember> members;
    for (const std::string& strFile : files)
        members.push_back({strFile, FlatMemberName(strFile)});
    return members;
}
}  // namespace

// A path without a slash comes back whole, a/b/c.txt gives c.txt, and a/b/ gives an empty string,
// which callers must refuse.
std::string FlatMemberName(const std::string& strPath)
{
    const size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

bool WriteZipArchive(const std::vector<ZipMember>& members, const std::string& strArchive)
{
    // Runs before Create, so a refused list never gets as far as a replacement file.
    if (!CheckPathLength(strArchive) || !CheckMembers(members, strArchive))
        return false;
    CReplacementFile file(strArchive);
    if (!file.Create())
        return false;
    WriteTarget target;
    target.pFile = &file;
    // Must be ready before the source is created, since libzip may call the callback from then on.
    zip_error_init(&target.error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* pTarget = zip_source_function_create(WriteTargetCallback, &target, &error);
    // ZIP_TRUNCATE makes libzip ignore any existing content of the source. On success the archive
    // owns pTarget; on failure it still has to be freed here.
    zip_t* pZip = pTarget != nullptr ? zip_open_from_source(pTarget, ZIP_TRUNCATE, &error) : nullptr;
    if (pZip == nullptr)
    {
        PrintError("The archive %s cannot be started: %s\n", strArchive.c_str(), zip_error_strerror(&error));
        if (pTarget != nullptr)
            zip_source_free(pTarget);
        zip_error_fini(&error);
        zip_error_fini(&target.error);
        file.Abandon();
        return false;
    }
    zip_error_fini(&error);
    const time_t tFixed = FixedMemberTime();
    bool bDone = true;
    for (const ZipMember& member : members)
    {
        if (!AddMember(pZip, member, strArchive, tFixed))
        {
            bDone = false;
            break;
        }
    }
    // The real work happens in zip_close: it reads the sources, compresses them and writes through
    // the callback. When it fails the archive stays open, so zip_discard has to release it.
    if (bDone && zip_close(pZip) != 0)
    {
        PrintError("Writing %s failed: %s\n", strArchive.c_str(), zip_strerror(pZip));
        bDone = false;
    }
    if (!bDone)
        zip_discard(pZip);
    // The callback can still use this error while the archive is being closed or discarded, so it
    // is finished only after both.
    zip_error_fini(&target.error);
    if (!bDone)
    {
        file.Abandon();
        return false;
    }
    return file.Commit();
}

bool ExtractZipArchive(const std::string& strArchive, const std::string& strFolder, uint64_t ullLimit)
{
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer, so that fstat can refuse
    // it. Testing the descriptor instead of the path means that the file checked is the file read.
    const int fd = open(strArchive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        PrintError("The download package %s is %s.\n", strArchive.c_str(),
                   fd < 0 ? "not readable" : "not a regular file");
        if (fd >= 0)
            close(fd);
        return false;
    }
    // The flag was needed only for the open, so it is cleared again before libzip reads.
    const int nFlags = fcntl(fd, F_GETFL);
    if (nFlags >= 0)
        fcntl(fd, F_SETFL, nFlags & ~O_NONBLOCK);
    int nError = 0;
    // On success libzip takes over fd, which must then not be closed here; on failure it stays
    // with this function. ZIP_CHECKCONS adds a comparison of the central directory with the local
    // headers and rejects an archive where they disagree.
    zip_t* pZip = zip_fdopen(fd, ZIP_CHECKCONS, &nError);
    if (pZip == nullptr)
    {
        zip_error_t error;
        zip_error_init_with_code(&error, nError);
        PrintError("The download package %s is no readable zip archive: %s\n", strArchive.c_str(),
                   zip_error_strerror(&error));
        zip_error_fini(&error);
        close(fd);
        return false;
    }
    std::vector<ReadMember> members;
    // The full list is checked first, so a bad last member stops the run before the first file is
    // written.
    bool bDone = ListMembers(pZip, strArchive, strFolder, ullLimit, members);
    for (size_t i = 0; bDone && i < members.size(); ++i)
        bDone = ExtractMember(pZip, members[i], strArchive, strFolder);
    // Nothing was changed, so discarding is enough to close the archive and its descriptor.
    zip_discard(pZip);
    return bDone;
}

int CompressFile(const std::string& sSource, const std::string& sZipFile)
{
    std::vector<std::string> files;
    // The chain stops at the first failure. Files from subfolders lose their folder, so two of the
    // same name in different subfolders make the whole call fail.
    const bool bDone = CheckPathLength(sSource) && IsDirectory(sSource) && FolderFiles(sSource, files) &&
                       WriteZipArchive(FlatMembers(files), sZipFile);
    if (bDone)
        PrintLog("Compress file success from %s to %s \n\n.", sSource.c_str(), sZipFile.c_str());
    else
        PrintError("Compress file failed from %s to %s \n.", sSource.c_str(), sZipFile.c_str());
    // 1 means success here, the reverse of a process exit code.
    return bDone ? 1 : 0;
}

int RunCompressCommand(const std::vector<std::string>& vMembers, const std::string& sOutputFile)
{
    // Takes the files as given and keeps their order in the archive, without the sorting that
    // FolderFiles does.
    const bool bDone = WriteZipArchive(FlatMembers(vMembers), sOutputFile);
    if (bDone)
        PrintLog("Compress file to %s successfully\n\n.", sOutputFile.c_str());
    else
        PrintError("Compress file to %s failed\n\n.", sOutputFile.c_str());
    return bDone ? 1 : 0;
}

int ExtractFile(const std::string& sArchive, const std::string& sFolder, uint64_t ullLimit,
                const std::string& sShownFolder)
{
    // sShownFolder changes only this log line; extraction goes to sFolder in any case.
    PrintLog("ExtractFile %s to %s.....\n\n", sArchive.c_str(), (sShownFolder.empty() ? sFolder : sShownFolder).c_str());
    // The folder is made only for an archive that is there.
    const bool bDone = CheckPathLength(sArchive) && CheckPathLength(sFolder) && FileExists(sArchive) &&
                       !IsPresentButNotRegular(sArchive) && CreateFolder(sFolder) == 1 &&
                       ExtractZipArchive(sArchive, sFolder, ullLimit);
    if (bDone)
        PrintLog("Extract file success.");
    else
        PrintError("Extract file %s failed.\n", sArchive.c_str());
    return bDone ? 1 : 0;
}
