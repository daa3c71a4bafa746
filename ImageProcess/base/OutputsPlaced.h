#ifndef OUTPUTSPLACED_H
#define OUTPUTSPLACED_H

// Which of this run's outputs are in place, for the line a stopped run prints (InterruptCleanup.h).

#include <string>
#include <vector>

namespace InterruptCleanup
{
// What a stopped run's line says of its outputs: none in place, some, or every one.
enum class PlacedOutputs
{
    None,
    Some,
    All,
};

// Records that the file at strTarget is in place. Within a run plan (RunPlan.h) only the run's outputs
// count: an output the plan records or a file of one of its FBF folders, never a file the run owns (a
// temporary, a claim, a lock, anything in a staging folder or in the engine's root); All once every output
// the plan records, and a file in each of its FBF folders, is in place. Without a plan every target
// counts, and the first makes All.
void NoteOutputPlaced(const std::string& strTarget);
// Forgets every note: none of this run's outputs is in place (a new run in the same process).
void ForgetOutputsPlaced();
// As last noted. Async-signal-safe.
PlacedOutputs OutputsPlaced();

// The notes made while it lives are taken back when it goes, unless Keep() was called: a commit that
// failed and put the earlier files back has placed none of its outputs.
class CPlacingOutputs
{
public:
    CPlacingOutputs();
    ~CPlacingOutputs();
    CPlacingOutputs(const CPlacingOutputs&) = delete;
    CPlacingOutputs& operator=(const CPlacingOutputs&) = delete;
    void Keep() { m_bKeep = true; }

private:
    std::vector<std::string> m_before;
    bool m_bKeep = false;
};
}  // namespace InterruptCleanup

#endif  // OUTPUTSPLACED_H
