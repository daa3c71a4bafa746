/*
 * Blocks the run-ending signals on construction and restores the saved mask on destruction, so
 * nested holds work.
 */
#include "SignalsHeld.h"

namespace InterruptCleanup
{
CSignalsHeld::CSignalsHeld()
{
    sigset_t held;
    sigemptyset(&held);
    for (int nSignal : kSignals)
        sigaddset(&held, nSignal);
    sigprocmask(SIG_BLOCK, &held, &m_previous);
}

CSignalsHeld::~CSignalsHeld() { sigprocmask(SIG_SETMASK, &m_previous, nullptr); }
}  // namespace InterruptCleanup
