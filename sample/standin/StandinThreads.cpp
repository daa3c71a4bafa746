/*
 * Implements a lock, a settable flag and a joinable thread twice, once over Win32 and once over
 * pthreads, with the same behaviour towards callers. A thread's body can sleep on the flag with a
 * time limit, so another thread can set the flag and then join without waiting out the pause.
 * Start and Join take no lock of their own, so callers have to keep them from overlapping.
 */
#include "StandinThreads.h"

#ifndef _WIN32
#include <cerrno>
#include <ctime>
#endif

#ifdef _WIN32

CStandinLock::CStandinLock() { InitializeCriticalSection(&m_cs); }
CStandinLock::~CStandinLock() { DeleteCriticalSection(&m_cs); }
void CStandinLock::Lock() { EnterCriticalSection(&m_cs); }
void CStandinLock::Unlock() { LeaveCriticalSection(&m_cs); }

// TRUE makes the event manual-reset, so it stays set for every waiter until Reset; FALSE starts it
// unset.
CStandinSignal::CStandinSignal() : m_hEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
CStandinSignal::~CStandinSignal()
{
    if (m_hEvent != nullptr)
        CloseHandle(m_hEvent);
}
void CStandinSignal::Set() { SetEvent(m_hEvent); }
void CStandinSignal::Reset() { ResetEvent(m_hEvent); }
// Anything but a set event gives false, a timeout included.
bool CStandinSignal::WaitFor(unsigned int uiMilliseconds)
{
    return WaitForSingleObject(m_hEvent, uiMilliseconds) == WAIT_OBJECT_0;
}
void CStandinSignal::Wait() { WaitForSingleObject(m_hEvent, INFINITE); }

CStandinThread::CStandinThread()
    : m_pfnBody(nullptr), m_pArg(nullptr), m_bStarted(false), m_hThread(nullptr), m_dwThreadId(0)
{
}

bool CStandinThread::Start(Body pfnBody, void* pArg)
{
    // A thread whose body has returned still counts as started until Join, so its handle is not
    // overwritten.
    if (m_bStarted)
        return false;
    // Stored before the thread is created, because Trampoline may read both at once.
    m_pfnBody = pfnBody;
    m_pArg = pArg;
    m_hThread = CreateThread(nullptr, 0, &CStandinThread::Trampoline, this, 0, &m_dwThreadId);
    m_bStarted = m_hThread != nullptr;
    return m_bStarted;
}

// Releases the handle and clears m_bStarted, after which Start can be used again.
void CStandinThread::Join()
{
    if (!m_bStarted)
        return;
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
    m_bStarted = false;
}

// m_bStarted is written only after the thread was created, so the answer holds once Start has
// returned. The engine ensures this by holding its lock across Start and asking under the same
// lock.
bool CStandinThread::IsCurrent() const { return m_bStarted && GetCurrentThreadId() == m_dwThreadId; }

DWORD WINAPI CStandinThread::Trampoline(LPVOID pSelf)
{
    CStandinThread* pThread = static_cast<CStandinThread*>(pSelf);
    pThread->m_pfnBody(pThread->m_pArg);
    return 0;
}

#else

CStandinLock::CStandinLock() { pthread_mutex_init(&m_mutex, nullptr); }
CStandinLock::~CStandinLock() { pthread_mutex_destroy(&m_mutex); }
void CStandinLock::Lock() { pthread_mutex_lock(&m_mutex); }
void CStandinLock::Unlock() { pthread_mutex_unlock(&m_mutex); }

CStandinSignal::CStandinSignal() : m_bSet(false)
{
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Timed waits measure on the monotonic clock, so a clock change neither stretches nor ends them.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_cond, &attr);
    pthread_condattr_destroy(&attr);
}

CStandinSignal::~CStandinSignal()
{
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

// The flag changes under the mutex, so a waiter that has just found it unset is already asleep
// when the broadcast comes and cannot miss it.
void CStandinSignal::Set()
{
    pthread_mutex_lock(&m_mutex);
    m_bSet = true;
    pthread_cond_broadcast(&m_cond);
    pthread_mutex_unlock(&m_mutex);
}

void CStandinSignal::Reset()
{
    pthread_mutex_lock(&m_mutex);
    m_bSet = false;
    pthread_mutex_unlock(&m_mutex);
}

bool CStandinSignal::WaitFor(unsigned int uiMilliseconds)
{
    // The timed wait takes a point in time, not a duration. 1500 ms from 10.7 s gives 11 s and
    // 1200000000 ns, which the carry turns into 12.2 s.
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(uiMilliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(uiMilliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&m_mutex);
    int nResult = 0;
    // A wakeup without a Set goes back to sleep, and the fixed deadline keeps repeated waits from
    // adding up.
    while (!m_bSet && nResult != ETIMEDOUT)
        nResult = pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
    // Reads the flag rather than the wait's result, so a Set that arrives together with the
    // timeout still counts.
    const bool bSet = m_bSet;
    pthread_mutex_unlock(&m_mutex);
    return bSet;
}

void CStandinSignal::Wait()
{
    pthread_mutex_lock(&m_mutex);
    while (!m_bSet)
        pthread_cond_wait(&m_cond, &m_mutex);
    pthread_mutex_unlock(&m_mutex);
}

CStandinThread::CStandinThread() : m_pfnBody(nullptr), m_pArg(nullptr), m_bStarted(false), m_thread() {}

bool CStandinThread::Start(Body pfnBody, void* pArg)
{
    if (m_bStarted)
        return false;
    m_pfnBody = pfnBody;
    m_pArg = pArg;
    m_bStarted = pthread_create(&m_thread, nullptr, &CStandinThread::Trampoline, this) == 0;
    return m_bStarted;
}

void CStandinThread::Join()
{
    if (!m_bStarted)
        return;
    pthread_join(m_thread, nullptr);
    m_bStarted = false;
}

bool CStandinThread::IsCurrent() const { return m_bStarted && pthread_equal(pthread_self(), m_thread) != 0; }

void* CStandinThread::Trampoline(void* pSelf)
{
    CStandinThread* pThread = static_cast<CStandinThread*>(pSelf);
    pThread->m_pfnBody(pThread->m_pArg);
    return nullptr;
}

#endif

// Keeps the thread from outliving the object it reads. The body must already have been told to
// end, or this waits for it.
CStandinThread::~CStandinThread() { Join(); }
