/* A download tool that forks one process per station after its records are filled, as a host's worker
   pool does: argv[1] and argv[2] are a NAND and an eMMC board's download packages, argv[3] and argv[4]
   their containers as the packages hold them, argv[5] and argv[6] the same containers once their device
   flag is marked. The parent fills record A from the NAND package and B from the eMMC one, then runs
   the schedules: two stations at once, the parent and a station at once, a station that frees its copy
   of B and fills another, a child that execs. Every container is compared byte for byte with what it
   must hold after each step. Prints "root <parent's root>" first; exit status 0 when everything held,
   else the first fault on standard error. Built as C11 against the public header alone. */
#define _XOPEN_SOURCE 700
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ZUV_QEX_API.h"

enum
{
    kNandPackage = 1,
    kEmmcPackage,
    kNand,
    kEmmc,
    kNandMarked,
    kEmmcMarked,
    kArgs
};

static char** g_argv;
static char g_szRoot[ZUVQEX_PATH_BUFFER];  /* the parent's root */
static char g_szA[ZUVQEX_PATH_BUFFER];     /* the containers of the parent's records */
static char g_szB[ZUVQEX_PATH_BUFFER];
static InstanceParams* g_pA;
static InstanceParams* g_pB;
static const char* g_pszWho = "parent";

static int Fail(const char* pszWhat, const char* pszDetail)
{
    fprintf(stderr, "stations client (%s): %s%s%s\n", g_pszWho, pszWhat, pszDetail ? ": " : "",
            pszDetail ? pszDetail : "");
    return 0;
}

/* Whether the file at pszPath holds exactly the bytes of the file pszExpected. */
static int SameBytes(const char* pszPath, const char* pszExpected)
{
    FILE* pA = fopen(pszPath, "rb");
    FILE* pB = fopen(pszExpected, "rb");
    int bSame = pA != NULL && pB != NULL;
    while (bSame)
    {
        const int a = fgetc(pA);
        const int b = fgetc(pB);
        bSame = a == b;
        if (a == EOF || b == EOF)
            break;
    }
    if (pA != NULL)
        fclose(pA);
    if (pB != NULL)
        fclose(pB);
    return bSame;
}

static int Holds(const char* pszPath, int nExpected, const char* pszWhat)
{
    return SameBytes(pszPath, g_argv[nExpected]) || Fail(pszWhat, pszPath);
}

/* The parent's two records hold their packages' containers (B marked when bMarkedB). */
static int ParentsUnchanged(int bMarkedB)
{
    return Holds(g_szA, kNand, "the parent's NAND record changed") &&
           Holds(g_szB, bMarkedB ? kEmmcMarked : kEmmc, "the parent's eMMC record changed");
}

static int IsBelow(const char* pszPath, const char* pszRoot)
{
    const size_t n = strlen(pszRoot);
    return strncmp(pszPath, pszRoot, n) == 0 && (pszPath[n] == '/' || pszPath[n] == '\0');
}

static int Exists(const char* pszPath)
{
    struct stat st;
    return stat(pszPath, &st) == 0;
}

/* Fills a fresh record from the package, marks it and checks its container after each step, nRounds
   times; the parent's records are checked after every step too. */
static int Station(int nPackage, int nExpected, int nMarked, int nRounds, int bMarkedB)
{
    char szRoot[ZUVQEX_PATH_BUFFER];
    if (!GetTempRootFolder(szRoot, sizeof(szRoot)))
        return Fail("GetTempRootFolder failed", NULL);
    if (strcmp(g_pszWho, "parent") != 0 && (strcmp(szRoot, g_szRoot) == 0 || IsBelow(szRoot, g_szRoot)))
        return Fail("the child works in the parent's root", szRoot);
    for (int nRound = 0; nRound < nRounds; ++nRound)
    {
        InstanceParams* pX = MallocInstanceParams();
        if (pX == NULL || !DownloadWithPackage(g_argv[nPackage], pX))
            return Fail("DownloadWithPackage failed", g_argv[nPackage]);
        if (pX->BinFilePath == NULL || !IsBelow(pX->BinFilePath, szRoot))
            return Fail("the record's container is not in the process's own root", pX->BinFilePath);
        if (!Holds(pX->BinFilePath, nExpected, "the station's container is not its package's") ||
            !ParentsUnchanged(bMarkedB))
            return 0;
        if (!MarkFbfDeviceFlag(pX, true))
            return Fail("MarkFbfDeviceFlag failed", pX->BinFilePath);
        if (!Holds(pX->BinFilePath, nMarked, "the station's marked container is wrong") || !ParentsUnchanged(bMarkedB))
            return 0;
        char szX[ZUVQEX_PATH_BUFFER];
        snprintf(szX, sizeof(szX), "%s", pX->BinFilePath);
        if (!FreeInstanceParams(pX))
            return Fail("FreeInstanceParams failed", szX);
        if (Exists(szX))
            return Fail("the freed record's container is still there", szX);
        if (!ParentsUnchanged(bMarkedB))
            return 0;
    }
    return 1;
}

/* The child's side of a schedule: waits for the pipe go to close, runs, says its root on fdRoot. */
typedef int (*ChildWork)(void);

static pid_t Fork(ChildWork work, const int go[2], int fdRoot, const char* pszWho)
{
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    g_pszWho = pszWho;
    close(go[1]);
    char c;
    while (read(go[0], &c, 1) > 0)
    {
    }
    char szRoot[ZUVQEX_PATH_BUFFER] = "";
    const int bDone = work();
    GetTempRootFolder(szRoot, sizeof(szRoot));
    const size_t n = strlen(szRoot) + 1;
    const int bSaid = write(fdRoot, szRoot, n) == (ssize_t)n;
    exit(bDone && bSaid ? 0 : 1);
}

/* Waits for the child; true when it ended with 0 and the root it said is gone. */
static int Joined(pid_t pid, int fdRoot, const char* pszWho)
{
    int nStatus = 0;
    if (pid <= 0 || waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
        return Fail("a child failed", pszWho);
    char szRoot[ZUVQEX_PATH_BUFFER];
    const ssize_t nRead = read(fdRoot, szRoot, sizeof(szRoot) - 1);
    szRoot[nRead > 0 ? nRead : 0] = '\0';
    if (szRoot[0] == '\0' || strcmp(szRoot, g_szRoot) == 0)
        return Fail("the child said no root of its own", pszWho);
    if (Exists(szRoot))
        return Fail("the child's exit left its root", szRoot);
    return Exists(g_szRoot) || Fail("the child removed the parent's root", g_szRoot);
}

static int NandStation(void)
{
    /* The parent's record is the parent's: a child that marks its copy is refused and changes nothing. */
    if (MarkFbfDeviceFlag(g_pA, true))
        return Fail("marking an inherited record was not refused", g_szA);
    return ParentsUnchanged(0) && Station(kNandPackage, kNand, kNandMarked, 3, 0);
}

static int EmmcStation(void)
{
    return Station(kEmmcPackage, kEmmc, kEmmcMarked, 3, 0);
}

static int FreesInheritedB(void)
{
    if (!FreeInstanceParams(g_pB))
        return Fail("freeing the inherited record failed", g_szB);
    return ParentsUnchanged(0) && Station(kNandPackage, kNand, kNandMarked, 1, 0);
}

/* Runs the children of one schedule at once (the parent's own work between their start and their end). */
static int Schedule(ChildWork first, ChildWork second, int (*parentWork)(void))
{
    int go[2], roots[2][2];
    if (pipe(go) != 0 || pipe(roots[0]) != 0 || pipe(roots[1]) != 0)
        return Fail("pipe failed", NULL);
    const pid_t a = Fork(first, go, roots[0][1], "first child");
    const pid_t b = second != NULL ? Fork(second, go, roots[1][1], "second child") : 0;
    close(go[0]);
    close(go[1]);
    const int bParent = parentWork == NULL || parentWork();
    const int bA = Joined(a, roots[0][0], "first child");
    const int bB = second == NULL || Joined(b, roots[1][0], "second child");
    for (int i = 0; i < 2; ++i)
    {
        close(roots[i][0]);
        close(roots[i][1]);
    }
    return bParent && bA && bB && ParentsUnchanged(0);
}

static int ParentStation(void)
{
    return Station(kEmmcPackage, kEmmc, kEmmcMarked, 3, 0);
}

static int Run(void)
{
    if (!GetTempRootFolder(g_szRoot, sizeof(g_szRoot)))
        return Fail("GetTempRootFolder failed", NULL);
    printf("root %s\n", g_szRoot);
    g_pA = MallocInstanceParams();
    g_pB = MallocInstanceParams();
    if (g_pA == NULL || g_pB == NULL || !DownloadWithPackage(g_argv[kNandPackage], g_pA) ||
        !DownloadWithPackage(g_argv[kEmmcPackage], g_pB))
        return Fail("the parent's records were not filled", NULL);
    snprintf(g_szA, sizeof(g_szA), "%s", g_pA->BinFilePath);
    snprintf(g_szB, sizeof(g_szB), "%s", g_pB->BinFilePath);
    if (!ParentsUnchanged(0))
        return 0;

    if (!Schedule(NandStation, EmmcStation, NULL))
        return Fail("two stations at once", NULL);
    if (!Schedule(NandStation, NULL, ParentStation))
        return Fail("the parent and a station at once", NULL);
    if (!Schedule(FreesInheritedB, NULL, NULL))
        return Fail("a station freeing an inherited record", NULL);

    /* A child that only execs changes nothing. */
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0)
    {
        execl("/bin/true", "true", (char*)NULL);
        _exit(127);
    }
    int nStatus = 0;
    if (pid < 0 || waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
        return Fail("the child that execs failed", NULL);
    if (!Exists(g_szRoot) || !ParentsUnchanged(0))
        return Fail("a child that execs changed the parent's files", g_szRoot);

    /* Each record's marking changes its own container alone, in the parent too. */
    if (!MarkFbfDeviceFlag(g_pB, true) || !ParentsUnchanged(1))
        return Fail("marking the parent's eMMC record", g_szB);
    return FreeInstanceParams(g_pA) && FreeInstanceParams(g_pB) ? 1 : Fail("FreeInstanceParams failed", NULL);
}

int main(int argc, char** argv)
{
    if (argc != kArgs)
        return 2;
    g_argv = argv;
    const int bHeld = Run();
    fflush(stdout);
    return bHeld ? 0 : 1;
}
