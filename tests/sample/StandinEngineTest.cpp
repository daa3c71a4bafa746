// The stand-in download engine loaded as the dialog loads it (dlopen, entries by name), its reports
// recorded from its own thread.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <stdlib.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DownloadEngineApi.h"

namespace
{
// A record as the engine library hands it over, its two lists freed at the end.
struct Record
{
    // The tests pass its address to InitializeBL. The record owns both lists, so do not copy a
    // Record: two destructors would then delete the same lists.
    InstanceParams Params;
    ~Record()
    {
        // Deleting a null pointer does nothing, so a test that sets neither list needs no special
        // handling.
        delete Params.FbfSetList;
        delete Params.UploadAreaList;
    }
};

std::string Narrow(const char16_t* pText, size_t uiChars)
{
    std::string strText;
    // The length test comes first, so a text without a closing zero is not read past its array.
    // The cast keeps the low byte alone, which is enough for the ASCII texts compared here.
    for (size_t i = 0; i < uiChars && pText[i] != u'\0'; ++i)
        strText += static_cast<char>(pText[i]);
    return strText;
}

// The reports as the callback received them, copied on the engine's thread.
class Recorder
{
public:
    // Static, because the engine takes a plain function pointer; the recorder itself travels
    // through the context pointer given at registration.
    static void ZORVO_STDCALL Callback(void* pContext, int /*nParam*/, const ProcMessage* pMessage)
    {
        Recorder* pSelf = static_cast<Recorder*>(pContext);
        std::lock_guard<std::mutex> guard(pSelf->m_mutex);
        // The whole record is stored by value, so the tests can read it after the callback has
        // returned, whatever becomes of the engine's buffer.
        pSelf->m_reports.push_back(*pMessage);
        pSelf->m_changed.notify_all();
    }

    // Waits until bDone(reports) holds; false after a generous limit (a hung engine, not a slow one).
    template <class F>
    bool WaitFor(F bDone)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // bDone runs with m_mutex held, so it must use the list it is given; calling Reports()
        // from it would lock the same mutex twice. The condition is tested before the first wait,
        // so reports that came in earlier count as well.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return bDone(m_reports); });
    }

    // Returns a snapshot, so a test can walk the list without a lock while the engine thread may
    // still be adding to it.
    std::vector<ProcMessage> Reports()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_reports;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ProcMessage> m_reports;
};

size_t CountState(const std::vector<ProcMessage>& reports, uint32_t uiState)
{
    size_t uiCount = 0;
    for (const ProcMessage& report : reports)
        uiCount += report.ProcessState == uiState ? 1 : 0;
    return uiCount;
}

// Each device's reports in order, keyed by socket address.
std::map<std::string, std::vector<const ProcMessage*>> ByDevice(const std::vector<ProcMessage>& reports)
{
    // The map holds pointers into the caller's vector. That vector must be a named variable that
    // outlives the map and does not grow; a temporary would leave the pointers dangling.
    std::map<std::string, std::vector<const ProcMessage*>> devices;
    for (const ProcMessage& report : reports)
        devices[Narrow(report.SocketAddress, PROC_MESSAGE_ADDRESS_CHARS)].push_back(&report);
    return devices;
}

// Loads the library for each test, registers the recorder, and in TearDown stops the run before
// unloading. That order matters: the engine's thread runs code from the library and writes to
// m_recorder, so it has to end before either goes away.
class StandinEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears a value inherited from the shell, which would otherwise change the runs.
        unsetenv("ZORVO_STANDIN");
        // RTLD_NOW resolves the library's functions at once, so a missing one fails here and not
        // in the middle of a run.
        m_hLib = dlopen(ZORVO_STANDIN_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_hLib, nullptr) << dlerror();
        m_pfnSet = reinterpret_cast<SetProcMessageCallbackFunc>(dlsym(m_hLib, ZORVO_SET_PROC_MESSAGE_CALLBACK_NAME));
        m_pfnInit = reinterpret_cast<InitializeBLFunc>(dlsym(m_hLib, ZORVO_INITIALIZE_BL_NAME));
        m_pfnTerminate = reinterpret_cast<TerminateBLFunc>(dlsym(m_hLib, ZORVO_TERMINATE_BL_NAME));
        ASSERT_TRUE(m_pfnSet != nullptr && m_pfnInit != nullptr && m_pfnTerminate != nullptr);
        // Registration has to come before Start, because InitializeBL refuses to run without a
        // callback.
        m_pfnSet(&Recorder::Callback, &m_recorder);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when an ASSERT in SetUp has failed, so both pointers may
        // still be null here. The unload test also clears them on purpose.
        if (m_pfnTerminate != nullptr)
        {
            EXPECT_NE(m_pfnTerminate(), 0);
        }
        if (m_hLib != nullptr)
            dlclose(m_hLib);
        unsetenv("ZORVO_STANDIN");
    }

    int Start(const char* pszSettings)
    {
        // The variable must be set before the call, since InitializeBL reads it. The final 1
        // overwrites an earlier value, which lets a test call Start several times with different
        // settings.
        setenv("ZORVO_STANDIN", pszSettings, 1);
        return m_pfnInit(&m_record.Params);
    }

    void* m_hLib = nullptr;
    SetProcMessageCallbackFunc m_pfnSet = nullptr;
    InitializeBLFunc m_pfnInit = nullptr;
    TerminateBLFunc m_pfnTerminate = nullptr;
    Recorder m_recorder;
    Record m_record;
};

TEST_F(StandinEngine, TwoDevicesDownloadInRoundsAndPass)
{
    ASSERT_EQ(Start("devices=2;pace=0;bad=2/100;images=3"), 1);
    // State 8 is the last report of a device that passed, so two of them mean that both devices
    // are done. ASSERT stops the test on a timeout instead of checking half a list.
    ASSERT_TRUE(m_recorder.WaitFor([](const std::vector<ProcMessage>& r) { return CountState(r, 8) == 2; }));
    EXPECT_EQ(m_pfnTerminate(), 1);
    const std::vector<ProcMessage> reports = m_recorder.Reports();

    // Rows come in device order: both connection reports first.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[0].ProcessState, PROC_STATE_CONNECTION_ESTABLISHING);
    EXPECT_EQ(reports[0].UsbPort, 1u);
    EXPECT_EQ(reports[1].ProcessState, PROC_STATE_CONNECTION_ESTABLISHING);
    EXPECT_EQ(reports[1].UsbPort, 2u);

    // The two devices' reports are interleaved, so the sequences can be checked only after
    // splitting them by address.
    const auto devices = ByDevice(reports);
    ASSERT_EQ(devices.size(), 2u);
    for (const auto& device : devices)
    {
        SCOPED_TRACE(device.first);
        std::vector<uint32_t> states, percents;
        std::vector<std::string> texts;
        for (const ProcMessage* pReport : device.second)
        {
            states.push_back(pReport->ProcessState);
            percents.push_back(pReport->ProgressPercent);
            texts.push_back(Narrow(pReport->MessageText, PROC_MESSAGE_TEXT_CHARS));
            // An address must stay with one port for the whole run.
            EXPECT_EQ(pReport->UsbPort, device.second.front()->UsbPort);
            if (pReport->ProcessState == PROC_STATE_DOWNLOADING_DATA)
            {
                EXPECT_EQ(pReport->BadBlockInfo[BAD_BLOCK_TOTAL_BAD], 2u);
                EXPECT_EQ(pReport->BadBlockInfo[BAD_BLOCK_TOTAL], 100u);
            }
        }
        // With the default step of 25 a device sends eight reports: 4 at 0 percent, 5 at 0, 25,
        // 50, 75 and 100, then 11 and 8, both at 100. Index 1 below is thus the first data report
        // and index 6 the one with the checksums.
        EXPECT_EQ(states, (std::vector<uint32_t>{4, 5, 5, 5, 5, 5, 11, 8}));
        EXPECT_EQ(percents, (std::vector<uint32_t>{0, 0, 25, 50, 75, 100, 100, 100}));
        EXPECT_EQ(texts[1], "BadBlkNum");
        EXPECT_EQ(texts[6], "CRCS");
        const ProcCrcInfo& crc = device.second[6]->CrcInfo;
        EXPECT_EQ(crc.ImageNum, 3u);
        // images=3 fills pairs 0 to 2, so pair 3 is the first that must stay zero.
        EXPECT_NE(crc.Pairs[2].ImageID, 0u);
        EXPECT_EQ(crc.Pairs[3].ImageID, 0u);
    }
}

TEST_F(StandinEngine, UploadReportsUploadingThenPassed)
{
    m_record.Params.UploadMode = 1;
    unsigned char before[sizeof(InstanceParams)];
    // A byte copy taken before the start; comparing it after TerminateBL shows changes to fields
    // that the test does not know by name.
    std::memcpy(before, &m_record.Params, sizeof before);
    ASSERT_EQ(Start("pace=0;step=50"), 1);
    ASSERT_TRUE(m_recorder.WaitFor([](const std::vector<ProcMessage>& r) { return CountState(r, 8) == 1; }));
    EXPECT_EQ(m_pfnTerminate(), 1);
    std::vector<uint32_t> states;
    for (const ProcMessage& report : m_recorder.Reports())
        states.push_back(report.ProcessState);
    // step=50 gives three upload reports, for 0, 50 and 100 percent. The sequence goes from 12
    // straight to 8, without the state 11 report of a download.
    EXPECT_EQ(states, (std::vector<uint32_t>{4, 12, 12, 12, 8}));
    EXPECT_EQ(std::memcmp(before, &m_record.Params, sizeof before), 0) << "the engine wrote into the record";
}

TEST_F(StandinEngine, HeldRunReportsNothingPastTheHoldUntilStopped)
{
    ASSERT_EQ(Start("devices=2;pace=0;hold=50"), 1);
    ASSERT_TRUE(m_recorder.WaitFor(
        [](const std::vector<ProcMessage>& r)
        {
            size_t uiHeld = 0;
            for (const ProcMessage& report : r)
                uiHeld += report.ProgressPercent == 50 ? 1 : 0;
            // The default step of 25 lands exactly on 50, and each device reports that value once,
            // so a count of two means both have reached the hold.
            return uiHeld == 2;
        }));
    EXPECT_EQ(m_pfnTerminate(), 1);
    const std::vector<ProcMessage> reports = m_recorder.Reports();
    // Checked after TerminateBL, so it also shows that stopping a held run does not send the
    // remaining steps or a pass.
    for (const ProcMessage& report : reports)
        EXPECT_LE(report.ProgressPercent, 50u);
    EXPECT_EQ(CountState(reports, 8), 0u);
}

TEST_F(StandinEngine, ForcedTerminateResultsKeepTheRunUntilANonzeroOne)
{
    ASSERT_EQ(Start("pace=0;hold=0;terminate=0,0,3"), 1);
    // The two reports are the connection and the first data report at 0 percent, where hold=0
    // stops the progress.
    ASSERT_TRUE(m_recorder.WaitFor([](const std::vector<ProcMessage>& r) { return r.size() == 2; }));
    // Each TerminateBL call on a running download takes the next value of the list. The two zeros
    // leave the run going, the 3 ends it and is returned as it is, and the call after that finds
    // nothing running and gives 1.
    EXPECT_EQ(m_pfnTerminate(), 0);
    EXPECT_EQ(m_pfnTerminate(), 0);
    // Still running: a second start is refused.
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_pfnInit(&m_record.Params), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ZorvoDownLoad stand-in: InitializeBL while a download runs; TerminateBL first\n");
    EXPECT_EQ(m_pfnTerminate(), 3);
    EXPECT_EQ(m_pfnTerminate(), 1);  // nothing runs now
    // A fresh start is accepted again.
    ASSERT_EQ(Start("pace=0;hold=0"), 1);
}

TEST_F(StandinEngine, ReportsGoOnAfterAFailedTerminate)
{
    ASSERT_EQ(Start("pace=2;terminate=0"), 1);
    EXPECT_EQ(m_pfnTerminate(), 0);
    // The pass can arrive only if the thread kept running after the call that returned 0.
    EXPECT_TRUE(m_recorder.WaitFor([](const std::vector<ProcMessage>& r) { return CountState(r, 8) == 1; }));
}

TEST_F(StandinEngine, ForcedInitResultStartsNothing)
{
    for (const char* pszSettings : {"init=0", "init=2", "init=-1"})
    {
        SCOPED_TRACE(pszSettings);
        // Skips the five characters of "init=", so "init=-1" gives -1.
        const int nExpected = std::atoi(pszSettings + 5);
        EXPECT_EQ(Start(pszSettings), nExpected);
        // The result 1 shows that nothing is running, even after init=2, which is nonzero like a
        // successful start.
        EXPECT_EQ(m_pfnTerminate(), 1);
    }
    EXPECT_TRUE(m_recorder.Reports().empty());
}

TEST_F(StandinEngine, TerminateWithNothingStartedSucceedsWhateverTheSettings)
{
    // Set directly and not through Start: without an InitializeBL call the forced result must not
    // take effect.
    setenv("ZORVO_STANDIN", "terminate=0", 1);
    EXPECT_EQ(m_pfnTerminate(), 1);
}

TEST_F(StandinEngine, RefusedStartsNameTheirReason)
{
    struct Case
    {
        const char* Settings;
        const char* Printed;
    };
    const Case cases[] = {
        {"devices=0", "ZorvoDownLoad stand-in: ZORVO_STANDIN: bad value in \"devices=0\"\n"},
        {"colour=red", "ZorvoDownLoad stand-in: ZORVO_STANDIN: unknown setting \"colour=red\"\n"},
    };
    for (const Case& c : cases)
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(Start(c.Settings), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.Printed);
    }
    // Valid settings, so that the null record is what the next call is refused for.
    setenv("ZORVO_STANDIN", "pace=0", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_pfnInit(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ZorvoDownLoad stand-in: InitializeBL without a parameter record\n");
    EXPECT_TRUE(m_recorder.Reports().empty());
}

TEST_F(StandinEngine, WithoutARegisteredCallbackNothingStarts)
{
    // Takes back the registration made in SetUp.
    m_pfnSet(nullptr, nullptr);
    // In a 64-bit build the record's 32-bit words cannot hold a pointer: never called through.
    if (sizeof(void*) == 8)
    {
        // Both words are nonzero, so an engine that fell back to them would call a bogus address
        // instead of printing the refusal expected below.
        m_record.Params.CallbackFunc = 0xDEADBEEF;
        m_record.Params.CallbackContext = 0x1234;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(Start("pace=0"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ZorvoDownLoad stand-in: InitializeBL without a progress callback\n");
}

TEST_F(StandinEngine, CrcReportCarriesImageNumButAtMostThirtyTwoPairs)
{
    ASSERT_EQ(Start("pace=0;images=40"), 1);
    ASSERT_TRUE(m_recorder.WaitFor([](const std::vector<ProcMessage>& r) { return CountState(r, 8) == 1; }));
    for (const ProcMessage& report : m_recorder.Reports())
    {
        if (report.ProcessState != PROC_STATE_BURNING_FLASH)
            continue;
        // The count stays at 40 although the record has room for 32 pairs, so a reader must limit
        // its own loop. The last pair, index 31, carries 0x494D4130 + 31 = 0x494D414F.
        EXPECT_EQ(report.CrcInfo.ImageNum, 40u);
        for (size_t i = 0; i < PROC_MESSAGE_CRC_PAIRS; ++i)
            EXPECT_EQ(report.CrcInfo.Pairs[i].ImageID, 0x494D4130u + i);
    }
}

TEST_F(StandinEngine, UnloadingDuringAHeldRunStopsIt)
{
    ASSERT_EQ(Start("pace=0;hold=0"), 1);
    ASSERT_TRUE(m_recorder.WaitFor([](const std::vector<ProcMessage>& r) { return r.size() == 2; }));
    ASSERT_EQ(dlclose(m_hLib), 0);
    // RTLD_NOLOAD does not load anything; it gives a handle only if the library is still resident.
    // The null result also replaces the closed handle, so TearDown does not close it a second
    // time.
    m_hLib = dlopen(ZORVO_STANDIN_LIB_PATH, RTLD_NOW | RTLD_NOLOAD);
    // Still loaded (a symbol kept it resident) would mean the run was never stopped by the unload.
    ASSERT_EQ(m_hLib, nullptr) << "the library stayed loaded";
    // The pointer leads into unloaded code, and TearDown would call it if it were not null.
    m_pfnTerminate = nullptr;
    // Still the two reports from before the unload: stopping the run this way added none.
    EXPECT_EQ(m_recorder.Reports().size(), 2u);
}

// A callback that tries to stop the engine from the engine's own thread, once.
struct SelfStop
{
    TerminateBLFunc Terminate = nullptr;
    std::mutex Mutex;
    std::condition_variable Done;
    // -1 means that Terminate has not been tried yet. The callback and the waiting test both
    // depend on it, and Mutex guards it.
    int Result = -1;

    static void ZORVO_STDCALL Callback(void* pContext, int /*nParam*/, const ProcMessage* /*pMessage*/)
    {
        SelfStop* pSelf = static_cast<SelfStop*>(pContext);
        {
            // The lock covers just this check and is released before Terminate is called. Later
            // reports find a result and return, so the refusal is printed once, as the test's
            // output check requires.
            std::lock_guard<std::mutex> guard(pSelf->Mutex);
            if (pSelf->Result != -1)
                return;
        }
        const int nResult = pSelf->Terminate();
        std::lock_guard<std::mutex> guard(pSelf->Mutex);
        pSelf->Result = nResult;
        pSelf->Done.notify_all();
    }
};

TEST_F(StandinEngine, TerminateFromTheCallbackIsRefusedInsteadOfHanging)
{
    SelfStop selfStop;
    // Must be filled in before the registration and the start, because the first report already
    // calls through it.
    selfStop.Terminate = m_pfnTerminate;
    m_pfnSet(&SelfStop::Callback, &selfStop);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Start("pace=0;hold=0"), 1);
    {
        // The inner block releases the lock before the TerminateBL below. A callback waiting for
        // Mutex could otherwise keep the engine's thread from finishing while that call tries to
        // stop it.
        std::unique_lock<std::mutex> lock(selfStop.Mutex);
        ASSERT_TRUE(selfStop.Done.wait_for(lock, std::chrono::seconds(20), [&] { return selfStop.Result != -1; }));
        EXPECT_EQ(selfStop.Result, 0);
    }
    // This call comes from the test's thread and succeeds. It has to happen here and not be left
    // to TearDown, because the callback uses selfStop, which is gone once the test body returns.
    EXPECT_EQ(m_pfnTerminate(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ZorvoDownLoad stand-in: TerminateBL from the progress callback; call it from another thread\n");
}

// Uses no fixture, because StandinEngine's SetUp insists on all three entries and would fail with
// this library.
TEST(StandinLacking, HasNoTerminateEntry)
{
    void* hLib = dlopen(ZORVO_STANDIN_LACKING_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(hLib, nullptr) << dlerror();
    EXPECT_NE(dlsym(hLib, ZORVO_INITIALIZE_BL_NAME), nullptr);
    EXPECT_NE(dlsym(hLib, ZORVO_SET_PROC_MESSAGE_CALLBACK_NAME), nullptr);
    EXPECT_EQ(dlsym(hLib, ZORVO_TERMINATE_BL_NAME), nullptr);
    dlclose(hLib);
}
}  // namespace
