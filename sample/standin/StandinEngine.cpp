// The stand-in download engine: the three exports of the outside engine over one simulated reporting
// thread. It drives no device and reads only the record's fixed fields.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>
#include <vector>

#include "DownloadEngineApi.h"
#include "StandinConfig.h"
#include "StandinThreads.h"

#ifdef _WIN32
// C linkage keeps the exported names unmangled, so a host can look them up by their plain names.
#define ZORVO_STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#define ZORVO_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// These first declarations carry the export attribute; the definitions at the end of the file take
// their linkage and visibility from them.
ZORVO_STANDIN_EXPORT void ZORVO_CDECL SetProcMessageCallback(ProcMessageCallbackFunc pfnCallback, void* pContext);
ZORVO_STANDIN_EXPORT int ZORVO_CDECL InitializeBL(InstanceParams* pParams);
#ifndef ZORVO_STANDIN_WITHOUT_TERMINATE_BL
// Defining ZORVO_STANDIN_WITHOUT_TERMINATE_BL leaves this export out of the library entirely, both
// here and at its definition.
ZORVO_STANDIN_EXPORT int ZORVO_CDECL TerminateBL(void);
// A signature that drifts from the header's function type stops the build here, instead of going
// wrong at a call through a looked-up pointer.
static_assert(std::is_same<decltype(&TerminateBL), TerminateBLFunc>::value, "TerminateBL type");
#endif
static_assert(std::is_same<decltype(&SetProcMessageCallback), SetProcMessageCallbackFunc>::value,
              "SetProcMessageCallback type");
static_assert(std::is_same<decltype(&InitializeBL), InitializeBLFunc>::value, "InitializeBL type");

namespace
{
// One report of a device's run, the same for every device.
struct Step
{
    uint32_t State;
    uint32_t Percent;
    const char* Text;
};

// Lays the whole run out in advance, so the reporting thread only walks a list. With PercentStep
// 40 a download gets seven steps: connection, progress at 0, 40, 80 and 100, burning, passed. An
// upload has no burning step and so gets six.
std::vector<Step> MakeSteps(const StandinConfig& config, bool bUpload)
{
    std::vector<Step> steps;
    steps.push_back({PROC_STATE_CONNECTION_ESTABLISHING, 0, "Connection Establishing"});
    const uint32_t uiProgressState = bUpload ? PROC_STATE_UPLOADING_DATA : PROC_STATE_DOWNLOADING_DATA;
    const char* pszProgressText = bUpload ? "Uploading" : "Downloading";
    steps.push_back({uiProgressState, 0, bUpload ? pszProgressText : "BadBlkNum"});
    // The bound lies one step past 100, so exactly one entry reaches 100 or more and is cut to
    // 100: step 40 gives 40, 80, 120, reported as 40, 80, 100. PercentStep must be above zero for
    // the loop to end.
    for (uint32_t uiPercent = config.PercentStep; uiPercent < 100 + config.PercentStep; uiPercent += config.PercentStep)
        steps.push_back({uiProgressState, uiPercent < 100 ? uiPercent : 100, pszProgressText});
    if (!bUpload)
        steps.push_back({PROC_STATE_BURNING_FLASH, 100, "CRCS"});
    steps.push_back({PROC_STATE_PASSED_SUCCESSFULLY, 100, "Passed"});
    return steps;
}

// The index of the step the run holds at, or steps.size() when it does not hold.
size_t HoldIndex(const std::vector<Step>& steps, int nHoldPercent)
{
    // A negative percentage means no hold. Otherwise the first progress step at or above it wins:
    // with steps at 0, 40, 80 and 100, a hold at 50 stops at 80, which is index 3. A value above
    // 100 matches nothing and so does not hold either.
    if (nHoldPercent >= 0)
        for (size_t i = 0; i < steps.size(); ++i)
            if ((steps[i].State == PROC_STATE_DOWNLOADING_DATA || steps[i].State == PROC_STATE_UPLOADING_DATA) &&
                steps[i].Percent >= static_cast<uint32_t>(nHoldPercent))
                return i;
    return steps.size();
}

// N comes from the array itself, so the text is cut to N - 1 characters and the terminator always
// fits.
template <size_t N>
void PutText(char16_t (&target)[N], const std::string& strText)
{
    const size_t uiLength = strText.size() < N - 1 ? strText.size() : N - 1;
    // Each byte becomes one UTF-16 unit without decoding. The cast through unsigned char keeps
    // bytes from 0x80 up from being sign-extended to 0xFFxx.
    for (size_t i = 0; i < uiLength; ++i)
        target[i] = static_cast<char16_t>(static_cast<unsigned char>(strText[i]));
    target[uiLength] = u'\0';
}

// Flushed at once, so the line is not left in the buffer when stdout is a pipe or a file.
void PrintProblem(const std::string& strProblem)
{
    std::fprintf(stdout, "ZorvoDownLoad stand-in: %s\n", strProblem.c_str());
    std::fflush(stdout);
}

// Initialize fills m_run and starts the thread, Report walks m_run and calls back, and Terminate
// sets m_stop and joins. The lock orders the exports among themselves; the thread needs none,
// because m_run stays fixed while it runs.
class CStandinEngine
{
public:
    ~CStandinEngine() { m_stop.Set(); }  // a run still going ends before the thread is joined

    // Takes effect at the next Initialize, which copies the pair into m_run; a run already going
    // keeps its old callback.
    void SetCallback(ProcMessageCallbackFunc pfnCallback, void* pContext)
    {
        CStandinLockGuard guard(m_lock);
        m_pfnCallback = pfnCallback;
        m_pContext = pContext;
    }

    // Returns 1 once the thread runs and 0 on a refusal, after printing the reason. The checks
    // come before any write to m_run, so a refused call leaves the engine as it was.
    int Initialize(InstanceParams* pParams)
    {
        CStandinLockGuard guard(m_lock);
        // m_bRunning stays true even after the thread has reported its last step, so a finished
        // run also needs a Terminate before the next start.
        if (m_bRunning)
        {
            PrintProblem("InitializeBL while a download runs; TerminateBL first");
            return 0;
        }
        if (pParams == nullptr)
        {
            PrintProblem("InitializeBL without a parameter record");
            return 0;
        }
        StandinConfig config;
        std::string strError;
        if (!ParseStandinConfig(std::getenv("ZORVO_STANDIN"), config, strError))
        {
            PrintProblem("ZORVO_STANDIN: " + strError);
            return 0;
        }
        // A configured result other than 1 is handed back before anything starts, so a Terminate
        // after it finds no run and returns 1.
        if (config.InitResult != 1)
            return config.InitResult;
        ProcMessageCallbackFunc pfnCallback = m_pfnCallback;
        void* pContext = m_pContext;
        if (pfnCallback == nullptr && sizeof(void*) == sizeof(uint32_t))
        {
            // Only where pointers are 32 bits do the record's words hold the callback and its context.
            pfnCallback = reinterpret_cast<ProcMessageCallbackFunc>(static_cast<uintptr_t>(pParams->CallbackFunc));
            pContext = reinterpret_cast<void*>(static_cast<uintptr_t>(pParams->CallbackContext));
        }
        if (pfnCallback == nullptr)
        {
            PrintProblem("InitializeBL without a progress callback");
            return 0;
        }
        // Only the value 1 selects an upload; any other value runs a download.
        m_run.Steps = MakeSteps(config, pParams->UploadMode == 1);
        m_run.HoldIndex = HoldIndex(m_run.Steps, config.HoldPercent);
        m_run.Config = config;
        m_run.Callback = pfnCallback;
        m_run.Context = pContext;
        // The signal is still set from the last Terminate. Without this reset, before the start,
        // the new thread would end at its first wait and report nothing.
        m_stop.Reset();
        if (!m_thread.Start(&CStandinEngine::RunBody, this))
        {
            PrintProblem("the reporting thread could not be started");
            return 0;
        }
        m_bRunning = true;
        // Each run replays the configured results from the first one.
        m_terminateResults = config.TerminateResults;
        m_uiNextTerminate = 0;
        return 1;
    }

    // Returns 1 when no run is held, 0 when the run goes on, and otherwise the result of the call
    // that stopped it.
    int Terminate()
    {
        CStandinLockGuard guard(m_lock);
        if (!m_bRunning)
            return 1;
        if (m_thread.IsCurrent())
        {
            // Joining itself would hang the run: a callback cannot stop the engine that calls it.
            PrintProblem("TerminateBL from the progress callback; call it from another thread");
            return 0;
        }
        // The configured results are used up one per call, and after the last one the result is 1.
        // With {0, 5} the first call returns 0 and leaves the run going; the second stops it and
        // returns 5.
        int nResult = 1;
        if (m_uiNextTerminate < m_terminateResults.size())
            nResult = m_terminateResults[m_uiNextTerminate++];
        if (nResult == 0)
            return 0;
        // Set must come before Join, as a run at its hold step sleeps until the signal and would
        // never end.
        m_stop.Set();
        m_thread.Join();
        m_bRunning = false;
        return nResult;
    }

private:
    // What the reporting thread reads: written before it starts, unchanged while it runs.
    struct Run
    {
        StandinConfig Config;
        std::vector<Step> Steps;
        size_t HoldIndex = 0;
        ProcMessageCallbackFunc Callback = nullptr;
        void* Context = nullptr;
    };

    // The thread class takes a plain function and a pointer, so this static method leads back to
    // the object.
    static void RunBody(void* pSelf) { static_cast<CStandinEngine*>(pSelf)->Report(); }

    // Goes step by step and, within a step, device by device, so all devices advance together. It
    // returns after the last step, at a stop, or after a hold.
    void Report()
    {
        // One message is reused for every report, so a callback has to copy what it wants to keep
        // after it returns.
        ProcMessage message;
        for (size_t uiStep = 0; uiStep < m_run.Steps.size(); ++uiStep)
        {
            for (unsigned int uiDevice = 1; uiDevice <= m_run.Config.Devices; ++uiDevice)
            {
                // The stop signal doubles as the pacing timer: a timeout means report, a set
                // signal means end. The wait comes before every message, so 7 steps for 2 devices
                // at 100 ms take about 1.4 seconds.
                if (m_stop.WaitFor(m_run.Config.PaceMs))
                    return;
                Fill(message, m_run.Steps[uiStep], uiDevice);
                m_run.Callback(m_run.Context, 0, &message);
            }
            // Checked after the inner loop, so every device has reported the held step. An index
            // equal to Steps.size() is never reached.
            if (uiStep == m_run.HoldIndex)
            {
                m_stop.Wait();
                return;
            }
        }
    }

    void Fill(ProcMessage& message, const Step& step, unsigned int uiDevice) const
    {
        // Clears what the previous step left, such as bad block counts, since the message is
        // reused.
        std::memset(&message, 0, sizeof message);
        message.UsbPort = uiDevice;
        message.ProgressPercent = step.Percent;
        message.ProcessState = step.State;
        message.Timestamp = static_cast<int64_t>(std::time(nullptr));
        PutText(message.MessageText, step.Text);
        char szAddress[32];
        std::snprintf(szAddress, sizeof szAddress, "StandinSocket#%u", uiDevice);
        PutText(message.SocketAddress, szAddress);
        if (step.State == PROC_STATE_DOWNLOADING_DATA)
        {
            message.BadBlockInfo[BAD_BLOCK_TOTAL_BAD] = m_run.Config.BadBlocks;
            message.BadBlockInfo[BAD_BLOCK_TOTAL] = m_run.Config.TotalBlocks;
        }
        if (step.State == PROC_STATE_BURNING_FLASH)
        {
            message.CrcInfo.MCPID = 0x00010001;
            message.CrcInfo.ImageNum = m_run.Config.ImageNum;
            // ImageNum is reported as configured, while the loop also stops at the array's end.
            for (uint32_t i = 0; i < m_run.Config.ImageNum && i < PROC_MESSAGE_CRC_PAIRS; ++i)
            {
                message.CrcInfo.Pairs[i].ImageID = 0x494D4130 + i;  // "IMA0", "IMA1", ...
                // Device 2 and index 1 give 0xC0DE0201, so the values differ per device and image
                // while both numbers stay below 256.
                message.CrcInfo.Pairs[i].CrcData = 0xC0DE0000u | (uiDevice << 8) | i;
            }
        }
    }

    CStandinLock m_lock;  // taken by the exports, never by the reporting thread
    ProcMessageCallbackFunc m_pfnCallback = nullptr;
    void* m_pContext = nullptr;
    bool m_bRunning = false;  // from a successful InitializeBL until a TerminateBL that stopped it
    std::vector<int> m_terminateResults;
    size_t m_uiNextTerminate = 0;
    Run m_run;
    CStandinSignal m_stop;  // declared before the thread, so it outlives the join at destruction
    CStandinThread m_thread;
};

// The exports share this one object, so a loaded library holds at most one run at a time.
CStandinEngine g_StandinEngine;
}  // namespace

void ZORVO_CDECL SetProcMessageCallback(ProcMessageCallbackFunc pfnCallback, void* pContext)
{
    g_StandinEngine.SetCallback(pfnCallback, pContext);
}

int ZORVO_CDECL InitializeBL(InstanceParams* pParams) { return g_StandinEngine.Initialize(pParams); }

#ifndef ZORVO_STANDIN_WITHOUT_TERMINATE_BL
int ZORVO_CDECL TerminateBL(void) { return g_StandinEngine.Terminate(); }
#endif
