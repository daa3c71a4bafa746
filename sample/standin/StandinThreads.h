#ifndef STANDIN_THREADS_H
#define STANDIN_THREADS_H

// The few threading pieces the stand-in download engine needs, over pthreads or the Win32 API, so the
// same sources build as a Linux shared library and as a PE DLL without the C++ thread library.

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

// A non-recursive lock.
class CStandinLock
{
public:
    CStandinLock();
    ~CStandinLock();
    CStandinLock(const CStandinLock&) = delete;
    CStandinLock& operator=(const CStandinLock&) = delete;
    void Lock();
    void Unlock();

private:
#ifdef _WIN32
    CRITICAL_SECTION m_cs;
#else
    pthread_mutex_t m_mutex;
#endif
};

// Holds the lock for one scope.
class CStandinLockGuard
{
public:
    explicit CStandinLockGuard(CStandinLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CStandinLockGuard() { m_lock.Unlock(); }
    CStandinLockGuard(const CStandinLockGuard&) = delete;
    CStandinLockGuard& operator=(const CStandinLockGuard&) = delete;

private:
    CStandinLock& m_lock;
};

// A flag a thread can sleep on: Set wakes every waiter and stays set until Reset.
class CStandinSignal
{
public:
    CStandinSignal();
    ~CStandinSignal();
    CStandinSignal(const CStandinSignal&) = delete;
    CStandinSignal& operator=(const CStandinSignal&) = delete;
    void Set();
    void Reset();
    // Waits up to uiMilliseconds; true when the flag is (or becomes) set.
    bool WaitFor(unsigned int uiMilliseconds);
    // Waits until the flag is set.
    void Wait();

private:
#ifdef _WIN32
    HANDLE m_hEvent;
#else
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    bool m_bSet;
#endif
};

// One joinable thread running pfnBody(pArg).
class CStandinThread
{
public:
    typedef void (*Body)(void* pArg);
    CStandinThread();
    // A thread still running here is joined.
    ~CStandinThread();
    CStandinThread(const CStandinThread&) = delete;
    CStandinThread& operator=(const CStandinThread&) = delete;
    // False when a thread is already held or it cannot be created.
    bool Start(Body pfnBody, void* pArg);
    // Waits for the thread to end; nothing when none was started. Not from the thread itself.
    void Join();
    bool Started() const { return m_bStarted; }
    // True when called on the started thread itself.
    bool IsCurrent() const;

private:
    Body m_pfnBody;
    void* m_pArg;
    bool m_bStarted;
#ifdef _WIN32
    HANDLE m_hThread;
    DWORD m_dwThreadId;
    static DWORD WINAPI Trampoline(LPVOID pSelf);
#else
    pthread_t m_thread;
    static void* Trampoline(void* pSelf);
#endif
};

#endif  // STANDIN_THREADS_H
