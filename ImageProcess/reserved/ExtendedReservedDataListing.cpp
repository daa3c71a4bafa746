// The extended reserved data in the old BLF layout: blank-separated keywords ending in a
// colon, register lines joining name and value with a colon.

#include "ExtendedReservedData.h"

#include <cstdio>
#include <ostream>

#include "ConsumerIdCustomModel.h"
#include "ProgramOutput.h"

namespace
{

struct ListedBlock
{
    const char* Keyword;
    eRegisterPairList Pairs;
    eRegisterNameList Names;
};

// The old layout carries the QZ72x DDR_Custom list, not the general one.
const ListedBlock kListedBlocks[] = {
    { "Clock Enable", RPL_CLOCK_ENABLE, RNL_CLOCK_ENABLE },
    { "DDR Geometry", RPL_DDR_GEOMETRY, RNL_SDRAM },
    { "DDR Timing", RPL_DDR_TIMING, RNL_SDRAM },
    { "DDR Custom", RPL_QZ72X_DDR_CUSTOM, RNL_QZ72X_DDR_CUSTOM },
    { "Frequency", RPL_FREQUENCY, RNL_FREQUENCY },
    { "Voltages", RPL_VOLTAGES, RNL_VOLTAGES },
    { "Configure Memory Control", RPL_CONFIGURE_MEMORY_CONTROL, RNL_CONFIGURE_MEMORY_CONTROL },
    { "Trust Zone", RPL_TRUST_ZONE, RNL_TRUST_ZONE },
    { "Trust Zone Regid", RPL_TRUST_ZONE_REGID, RNL_TRUST_ZONE_REGID },
    { "OpDiv", RPL_OPDIV, RNL_OPDIV },
    { "OpMode", RPL_OPMODE, RNL_OPMODE },
};

const char kSectionName[] = "Extended Reserved Data";

void AppendLine(std::string& text, const std::string& line)
{
    text += line.substr(0, 1023);
    text += '\n';
}

} // namespace

bool CExtendedReservedData::WriteReadableText(std::ostream& out)
{
    bool bHasPairs = false;
    for (const ListedBlock& block : kListedBlocks)
        bHasPairs = bHasPairs || !m_PairLists[block.Pairs].empty();
    if (!bHasPairs && m_ErdVec.empty() && m_ConsumerIDVec.empty())
        return false;

    std::string text;
    AppendLine(text, std::string("[") + kSectionName + "]");
    for (const ListedBlock& block : kListedBlocks)
    {
        const t_RegisterPairList& pairs = m_PairLists[block.Pairs];
        if (pairs.empty())
            continue;
        const t_RegisterNameList& names = m_RegisterNames.List(block.Names);
        AppendLine(text, std::string(block.Keyword) + ":");
        for (const CRegisterPair* pPair : pairs)
        {
            if (pPair->Index >= names.size())
            {
                PrintLog("Warning: %s register %u has no name in the loaded register set; not written\n",
                            block.Keyword, static_cast<unsigned>(pPair->Index));
                continue;
            }
            AppendLine(text, names[pPair->Index] + ":" + FormatHex32(pPair->Value));
        }
        AppendLine(text, std::string("End ") + block.Keyword + ":");
    }
    WriteText(out, text);

    // The old layout takes one consumer ID and none of the other packages.
    if (!m_ConsumerIDVec.empty())
        m_ConsumerIDVec.front()->WriteBlf(out, false);

    WriteText(out, std::string("End ") + kSectionName + ":\n");
    return true;
}
