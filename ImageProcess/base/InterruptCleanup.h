#ifndef INTERRUPTCLEANUP_H
#define INTERRUPTCLEANUP_H

// Clean-up of a run ended by SIGINT, SIGTERM, SIGHUP or SIGPIPE: the replacement temporaries beside the
// outputs and the engine's temporary tree go, then the process ends with the signal's own status. For
// SIGINT, SIGTERM and SIGHUP one line on standard error says that the run was stopped and which outputs
// stand: the earlier ones, or those it had put in place.

#include <csignal>
#include <string>

namespace InterruptCleanup
{
// Records the folder tree the handler removes (the engine's private temporary root), in place of an
// earlier one. Paths of MAX_PATH_TEXT or more characters are not recorded. Only the recording process
// removes it: a forked child that takes the signal leaves its parent's tree. strClaim, when given, is the
// claim that proves the tree live: unlinked once the tree is gone.
void RecordTemporaryTree(const std::string& strRoot, const std::string& strClaim = std::string());
// Forgets the recorded tree when it is strRoot (its owner removes it itself).
void ForgetTemporaryTree(const std::string& strRoot);
// Records a second tree the handler removes: the staging folder of an output set that is not in
// place yet (one at a time), with its claim as above. False, nothing recorded, for a path of MAX_PATH_TEXT
// or more characters.
bool RecordStagingTree(const std::string& strFolder, const std::string& strClaim = std::string());
// Forgets it when it is strFolder (committed or removed by its owner).
void ForgetStagingTree(const std::string& strFolder);

// Installs the handlers. For programs only: a library inside a host leaves the host's signals alone.
// Needs /bin/rm for the tree; without it only the temporaries beside the outputs are removed.
void Install();
}  // namespace InterruptCleanup

#endif // INTERRUPTCLEANUP_H
