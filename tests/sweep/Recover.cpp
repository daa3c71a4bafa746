// Puts right what an interrupted commit left in a folder, as the next run of a writer does first:
//   zq_recover FOLDER      exit 0 when everything could be put right.
#include "RunCommit.h"

int main(int argc, char** argv) { return argc == 2 && CRunCommit::Recover(argv[1]) ? 0 : 1; }
