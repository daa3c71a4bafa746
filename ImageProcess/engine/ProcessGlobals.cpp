// Process-wide objects and their start-up order; linked only by the programs and engine-level tests.
//
// Within this unit, objects are initialised in the order they are defined and destroyed in reverse:
// the shared name tables (constant data, ready before any dynamic initialiser), then gBinFile, then
// g_Engine, whose constructor already creates BinFile.bin through gBinFile. At exit the engine goes
// first (it removes its temporary folders), then gBinFile.

#include "BinFile.h"
#include "HeaderTables.h"
#include "ZUV_QEX.h"

namespace
{
struct HeaderTablesStep
{
    HeaderTablesStep() { InitHeaderTables(); }
};
HeaderTablesStep s_HeaderTables;
}  // namespace

CBinFile gBinFile;
CZUV_QEX g_Engine;
