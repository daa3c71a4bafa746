#ifndef COMMAND_LINE_MODES_H
#define COMMAND_LINE_MODES_H
// Handlers of the tarnwick modes. Each resets the engine, does one step of the production flow
// and returns false after printing its messages; none lets an exception out.

bool GenerateTimNoDsAndTimHash(const char* pszBlfFile, const char* pszKeyFile,
                               const char* pszDtimPublicKeyRsaSysModulusDSFile,
                               const char* pszDtimPublicKeyRsaExponentDSFile, int timType, const char* pszTimNoDSFile,
                               bool byteSwap);
bool BuildTimWithDs(const char* pszBlfFile, const char* pszTimNoDSFile, const char* pszDsFile, int timType,
                    bool byteSwap, const char* pszOutputFile);
bool GenerateDtimKeyFiles(const char* pszBlfFile, const char* pszDtimKeyFile, const char* pszModulusFile,
                          const char* pszExponentFile);
bool GenerateDkbTimNoDsAndTimHash(const char* pszBlfFile, const char* pszKeyFile, const char* pszTimNoDSFile);
bool GenerateFbfTimNoDsAndTimHash(const char* pszBlfFile, const char* pszKeyFile, const char* pszTimNoDSFile,
                                  const char* pszFbfFolder);
bool GenerateDownloadPackage(const char* pszBlfFile, const char* pszDkbTimHeader, const char* pszFbfTimHeader,
                             const char* pszFbfFolder, const char* pszZipFile);

#endif  // COMMAND_LINE_MODES_H
