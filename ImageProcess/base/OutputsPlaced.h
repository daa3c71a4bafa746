#ifndef OUTPUTSPLACED_H
#define OUTPUTSPLACED_H

// Whether this run has put an output in place, for the line a stopped run prints (InterruptCleanup.h).

namespace InterruptCleanup
{
// Records that this run has put an output in place (or, with false, that a failed commit put the earlier
// ones back and none is), for the line an interrupt prints.
void NoteOutputsPlaced(bool bPlaced = true);
// Whether an output of this run is in place, as last noted.
bool OutputsPlaced();
}  // namespace InterruptCleanup

#endif  // OUTPUTSPLACED_H
