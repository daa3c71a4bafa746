#include "OutputsPlaced.h"

#include <csignal>

namespace
{
volatile sig_atomic_t g_bOutputsPlaced = 0;
}  // namespace

namespace InterruptCleanup
{
void NoteOutputsPlaced(bool bPlaced) { g_bOutputsPlaced = bPlaced ? 1 : 0; }

bool OutputsPlaced() { return g_bOutputsPlaced != 0; }
}  // namespace InterruptCleanup
