#ifndef FBFFOLDERREADING_H
#define FBFFOLDERREADING_H

// Mode 6's read of the FBF folder of -f.

#include <string>

class CFbfFolderReadLock;

// Settles what an interrupted commit left in the FBF folder, under the lock the caller holds (which joins
// the run's plan as a file it owns), so the set read after it is the earlier one or the new one. Throws
// CZUVQEXexception when the leftovers cannot be put right.
void SettleFbfFolderForReading(const std::string& strFolder, const CFbfFolderReadLock& lock);

#endif  // FBFFOLDERREADING_H
