#ifndef ZIPARCHIVE_H
#define ZIPARCHIVE_H

// The zip archives of the download packages, written and read in this process by libzip: no zip or
// unzip program is started, no shell sees a name.
//
// Written archives are reproducible: members in the caller's order, stored without folder names,
// deflated, every member dated 1980-01-01 00:00 (the earliest zip time; the input files' times are
// not kept), Unix mode 0644, no extra fields. The archive is written beside its target under a name
// of its own and renamed over the target only when it is complete (CReplacementFile): an earlier
// archive stays until then, and a failure or a signal leaves no temporary.
//
// Read archives are checked before anything is extracted: every member a regular file (folder
// records are passed over, as unzip -j passes them), no two members that flatten to one name, no
// name that is empty, "." or "..", the sum of the sizes within a limit; while extracting, each member
// must give exactly its size and its CRC.

#include <cstdint>
#include <string>
#include <vector>

// The name a path is stored under: the text after its last "/" (zip -j).
std::string FlatMemberName(const std::string& strPath);

struct ZipMember
{
    std::string strSource;  // the file whose bytes are stored (links are followed)
    std::string strName;    // the stored name
};

// Writes the members, in order, as the archive strArchive. Refused before anything is written: no
// member, a member that is not a regular file, two members of one stored name. False after a message
// naming the archive (and the member, where one is at fault); the earlier archive is then kept.
bool WriteZipArchive(const std::vector<ZipMember>& members, const std::string& strArchive);

// The whole-package limit of extraction: 4 GiB.
inline constexpr uint64_t ZIP_EXTRACT_SIZE_LIMIT = 4ull << 30;

// Unpacks the archive, flat, into the existing folder strFolder after the checks above, with the sum
// of the members' sizes at most ullLimit and at most the free space of the folder's file system. Only
// the named file is opened (never "<name>.zip"), and only as a regular file. False after a message
// naming the archive and the member; files already extracted then stay for the caller to remove.
bool ExtractZipArchive(const std::string& strArchive, const std::string& strFolder,
                       uint64_t ullLimit = ZIP_EXTRACT_SIZE_LIMIT);

// The archive services of the download packages, with their messages.
// CompressFile: every file below the folder (as zip -r takes it), in path order, stored flat into
// sZipFile. "Compress file success from %s to %s \n\n." or "Compress file failed from %s to %s \n.".
// 1 on success, else 0.
int CompressFile(const std::string& sSource, const std::string& sZipFile);
// RunCompressCommand: the files named, in order, stored flat into sOutputFile (the caller expands its
// folders). "Compress file to %s successfully\n\n." or "Compress file to %s failed\n\n.". 1 on success.
int RunCompressCommand(const std::vector<std::string>& vMembers, const std::string& sOutputFile);
// ExtractFile: "ExtractFile %s to %s.....\n\n" (sShownFolder in place of sFolder when given: the folder a
// staging folder becomes), then ExtractZipArchive into sFolder (made when missing), then "Extract file
// success." (no line feed) or "Extract file %s failed.\n". 1 on success, else 0.
int ExtractFile(const std::string& sArchive, const std::string& sFolder,
                uint64_t ullLimit = ZIP_EXTRACT_SIZE_LIMIT, const std::string& sShownFolder = std::string());

#endif  // ZIPARCHIVE_H
