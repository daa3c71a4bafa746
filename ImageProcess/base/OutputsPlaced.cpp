#include "OutputsPlaced.h"

#include <algorithm>
#include <csignal>

#include "RunPlan.h"

namespace
{
// The state the signal handler reads, published after each note.
volatile sig_atomic_t g_nPlaced = static_cast<sig_atomic_t>(InterruptCleanup::PlacedOutputs::None);
// The run's outputs in place, as their targets' paths.
std::vector<std::string> g_placed;

void Publish()
{
    InterruptCleanup::PlacedOutputs state = InterruptCleanup::PlacedOutputs::None;
    if (!g_placed.empty())
    {
        const CRunPlan* pPlan = CRunPlan::Active();
        state = pPlan == nullptr || pPlan->CoversOutputs(g_placed) ? InterruptCleanup::PlacedOutputs::All
                                                                    : InterruptCleanup::PlacedOutputs::Some;
    }
    g_nPlaced = static_cast<sig_atomic_t>(state);
}
}  // namespace

namespace InterruptCleanup
{
void NoteOutputPlaced(const std::string& strTarget)
{
    const CRunPlan* pPlan = CRunPlan::Active();
    if (pPlan != nullptr && !pPlan->IsOutput(strTarget))
        return;
    try
    {
        if (std::find(g_placed.begin(), g_placed.end(), strTarget) == g_placed.end())
            g_placed.push_back(strTarget);
        Publish();
    }
    catch (...)
    {
        // Unrecorded, the output is still in place: not every one is known to be.
        g_nPlaced = static_cast<sig_atomic_t>(PlacedOutputs::Some);
    }
}

void ForgetOutputsPlaced()
{
    g_placed.clear();
    Publish();
}

PlacedOutputs OutputsPlaced() { return static_cast<PlacedOutputs>(g_nPlaced); }

CPlacingOutputs::CPlacingOutputs() : m_before(g_placed) {}

CPlacingOutputs::~CPlacingOutputs()
{
    if (m_bKeep)
        return;
    g_placed.swap(m_before);
    try
    {
        Publish();
    }
    catch (...)
    {
        g_nPlaced = static_cast<sig_atomic_t>(g_placed.empty() ? PlacedOutputs::None : PlacedOutputs::Some);
    }
}
}  // namespace InterruptCleanup
