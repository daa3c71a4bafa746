// Writing the "[Extended_Reserved_Data]" section of a BLF.

#include "ExtendedReservedData.h"

#include <cstdio>
#include <ostream>

#include "ConsumerIdCustomModel.h"
#include "ErdBase.h"
#include "ProgramOutput.h"

namespace
{

struct WrittenBlock
{
    const char* Name;
    eRegisterPairList Pairs;
    eRegisterNameList Names;
};

// The QZ72x DDR_Custom pairs go out as a DDR_Custom block under the QZ72x names: the reader
// puts DDR_Custom lines of that family into the QZ72x list, so a section written and read
// again keeps them.
const WrittenBlock kWrittenBlocks[] = {
    { "Clock_Enable", RPL_CLOCK_ENABLE, RNL_CLOCK_ENABLE },
    { "DDR_Geometry", RPL_DDR_GEOMETRY, RNL_SDRAM },
    { "DDR_Timing", RPL_DDR_TIMING, RNL_SDRAM },
    { "DDR_Custom", RPL_DDR_CUSTOM, RNL_DDR_CUSTOM },
    { "DDR_Custom", RPL_QZ72X_DDR_CUSTOM, RNL_QZ72X_DDR_CUSTOM },
    { "Frequency", RPL_FREQUENCY, RNL_FREQUENCY },
    { "Voltages", RPL_VOLTAGES, RNL_VOLTAGES },
    { "Configure_Memory_Control", RPL_CONFIGURE_MEMORY_CONTROL, RNL_CONFIGURE_MEMORY_CONTROL },
    { "Trust_Zone", RPL_TRUST_ZONE, RNL_TRUST_ZONE },
    { "Trust_Zone_Regid", RPL_TRUST_ZONE_REGID, RNL_TRUST_ZONE_REGID },
    { "OpDiv", RPL_OPDIV, RNL_OPDIV },
    { "OpMode", RPL_OPMODE, RNL_OPMODE },
};

// One output line; the reader takes lines of at most 1023 characters before its own limit.
void AppendLine(std::string& text, const std::string& line)
{
    text += line.substr(0, 1023);
    text += '\n';
}

} // namespace

bool CExtendedReservedData::WriteExtendedReservedData(std::ostream& out, bool bEnableValues)
{
    bool bHasPairs = false;
    for (const WrittenBlock& block : kWrittenBlocks)
        bHasPairs = bHasPairs || !m_PairLists[block.Pairs].empty();
    if (!bHasPairs && m_ErdVec.empty() && m_ConsumerIDVec.empty())
        return false;

    std::string text;
    AppendLine(text, "[Extended_Reserved_Data]");
    for (const WrittenBlock& block : kWrittenBlocks)
    {
        const t_RegisterPairList& pairs = m_PairLists[block.Pairs];
        if (pairs.empty())
            continue;
        const t_RegisterNameList& names = m_RegisterNames.List(block.Names);
        AppendLine(text, block.Name);
        for (const CRegisterPair* pPair : pairs)
        {
            // A pair whose register the loaded name set does not have cannot be written as a
            // line the reader takes; say so rather than write a name that means another register.
            if (pPair->Index >= names.size())
            {
                PrintLog("Warning: %s register %u has no name in the loaded register set; not written\n",
                            block.Name, static_cast<unsigned>(pPair->Index));
                continue;
            }
            AppendLine(text, names[pPair->Index] + " = " + FormatHex32(pPair->Value));
        }
        AppendLine(text, std::string("End_") + block.Name);
    }
    WriteText(out, text);

    for (CConsumerID* pCid : m_ConsumerIDVec)
        pCid->WriteBlf(out, false);
    for (CErdBase* pErd : m_ErdVec)
        pErd->WriteBlf(out, pErd->GetType() == ERD_IMAGE_MAPS ? bEnableValues : false);

    WriteText(out, "End_Extended_Reserved_Data\n");
    return true;
}
