/*
 * Copies a file in two steps: StageCopyInto fills and closes the temporary of a replacement file,
 * and Commit then puts it under the destination's name. CopyStream joins the two steps for the
 * single-file copies, while a caller with several files can stage them first and commit them
 * afterwards. The path checks come before the source is opened, so a refused path leaves the
 * destination alone.
 */
#include "FileCopy.h"

#include "FileIdentity.h"
#include "FolderCommands.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ReplacementFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace
{
// Streams sSource into sDestination through CReplacementFile, so a failed copy never leaves a
// half-written destination and a copy onto the same file (by another name) loses nothing.
bool CopyStream(const std::string& sSource, const std::string& sDestination, bool bDropCR)
{
    CReplacementFile out(sDestination);
    if (!StageCopyInto(sSource, out, bDropCR))
        return false;
    if (!out.Commit())
    {
        PrintError("Error: Fail to write file. %s: %s\n", sDestination.c_str(), strerror(out.ErrorNumber()));
        return false;
    }
    return true;
}
}  // namespace

bool StageCopyInto(const std::string& sSource, CReplacementFile& out, bool bDropCR)
{
    FILE* pIn = fopen(sSource.c_str(), "rb");
    if (pIn == nullptr)
    {
        const int nError = errno;
        PrintError("Error: Fail to open the source file. %s\n", sSource.c_str());
        PrintFileCause(sSource, nError);
        return false;
    }

    // A link at the destination is refused, not followed (CReplacementFile); a folder there cannot be created.
    const std::string& sDestination = out.Target();
    out.ReportFailures(false);
    struct stat st;
    // stat follows links, so a link to a folder is refused here as well, before Create runs. That
    // refusal may leave no error number in out, and EISDIR is then reported.
    const bool bCreated = !(stat(sDestination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) && out.Create();
    if (!bCreated)
    {
        fclose(pIn);
        PrintError("Error: Fail to creat  file. %s\n", sDestination.c_str());
        PrintFileCause(sDestination, out.ErrorNumber() != 0 ? out.ErrorNumber() : EISDIR);
        return false;
    }

    bool bReadError = false, bWriteError = false;
    int nError = 0;
    static const size_t kChunk = 64 * 1024;
    std::string buf(kChunk, '\0');
    for (;;)
    {
        size_t n = fread(&buf[0], 1, kChunk, pIn);
        if (n > 0)
        {
            size_t nOut = n;
            if (bDropCR)
            {
                // The kept bytes move forward within the same buffer; nOut cannot pass i, so no
                // unread byte is overwritten. The four bytes "a\r\nb" become the three bytes
                // "a\nb", and a carriage return without a line feed goes too.
                nOut = 0;
                for (size_t i = 0; i < n; ++i)
                    if (buf[i] != '\r')
                        buf[nOut++] = buf[i];
            }
            if (nOut > 0 && !out.Write(buf.data(), nOut))
            {
                nError = errno;
                bWriteError = true;
                break;
            }
        }
        // A short read means the end or an error, and ferror tells which. A source of exactly 64
        // KiB needs a second read, which returns 0.
        if (n < kChunk)
        {
            bReadError = ferror(pIn) != 0;
            nError = errno;
            break;
        }
    }
    fclose(pIn);
    // Buffered bytes may fail only at the close, so a failure there counts as a write error.
    if (!bReadError && !bWriteError && !out.Close())
    {
        nError = out.ErrorNumber();
        bWriteError = true;
    }

    if (bReadError || bWriteError)
    {
        out.Abandon();
        if (bReadError)
            PrintError("Error: Fail to read the source file. %s\n", sSource.c_str());
        else
            PrintError("Error: Fail to write file. %s\n", sDestination.c_str());
        PrintFileCause(bReadError ? sSource : sDestination, nError);
        return false;
    }
    // The commit that follows names the file and the cause when its sync or rename fails.
    out.ReportFailures(true);
    return true;
}

bool CopyFile(const std::string& sSource, const std::string& sDestination)
{
    // This compares the text only; the same file under another name goes through the temporary.
    if (sSource == sDestination)
        return true;
    PrintLog("pSourceFile:%s\n", sSource.c_str());
    PrintLog("pDstFile:%s\n", sDestination.c_str());
    if (!CheckPathLength(sSource) || !CheckPathLength(sDestination))
        return false;
    return CopyStream(sSource, sDestination, false);
}

bool CopyFolderFiles(const std::string& sSourceFile, const std::string& sFolder)
{
    if (!FileExists(sFolder) && CreateFolder(sFolder) != 1)
    {
        PrintError("Create folder %s failed: %s\n", sFolder.c_str(), std::strerror(errno));
        return false;
    }
    return CopyFile(sSourceFile, sFolder + "/" + FileNameOf(sSourceFile));
}

bool CopyFileWithoutCR(const char* pszSource, const char* pszDestination)
{
    if (pszSource == nullptr || pszDestination == nullptr)
        return false;
    if (!CheckPathLength(pszSource) || !CheckPathLength(pszDestination))
        return false;
    return CopyStream(pszSource, pszDestination, true);
}
