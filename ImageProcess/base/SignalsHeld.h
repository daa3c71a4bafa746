#ifndef SIGNALSHELD_H
#define SIGNALSHELD_H

// The signals that end a run (and start its clean-up, InterruptCleanup.h), held back while files
// trade names.

#include <csignal>

namespace InterruptCleanup
{
// SIGPIPE too: a reader that goes away (`tarnwick ... | head -1`) ends the run at its next line.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Holds SIGINT, SIGTERM, SIGHUP and SIGPIPE back while it lives (files trading names, a temporary not yet
// recorded), so that the clean-up never finds the state half changed; the earlier mask comes back
// when it goes.
class CSignalsHeld
{
public:
    CSignalsHeld();
    ~CSignalsHeld();
    CSignalsHeld(const CSignalsHeld&) = delete;
    CSignalsHeld& operator=(const CSignalsHeld&) = delete;

private:
    sigset_t m_previous;
};
}  // namespace InterruptCleanup

#endif  // SIGNALSHELD_H
