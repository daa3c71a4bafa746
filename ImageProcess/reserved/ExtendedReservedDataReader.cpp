// Reading the "[Extended_Reserved_Data]" sections of a BLF.

#include "ExtendedReservedData.h"

#include <cstdio>
#include <fstream>
#include <memory>

#include "ConsumerIdCustomModel.h"
#include "ErdBase.h"
#include "ErdFactory.h"
#include "HeaderTables.h"
#include "PackageLineReader.h"
#include "ProgramOutput.h"

namespace
{

const char kSectionStart[] = "[Extended_Reserved_Data]";
const char kSectionEnd[] = "End_Reserved_Data";

// Fixed blocks in the order their names are tested: a name that contains another
// (Trust_Zone_Regid, Trust_Zone) comes first.
const eErdBlock kBlockTestOrder[] = {
    ERD_BLOCK_CLOCK_ENABLE, ERD_BLOCK_DDR_GEOMETRY, ERD_BLOCK_DDR_TIMING, ERD_BLOCK_DDR_CUSTOM,
    ERD_BLOCK_FREQUENCY, ERD_BLOCK_VOLTAGES, ERD_BLOCK_CONFIGURE_MEMORY_CONTROL,
    ERD_BLOCK_TRUST_ZONE_REGID, ERD_BLOCK_TRUST_ZONE, ERD_BLOCK_OP_DIV, ERD_BLOCK_OP_MODE,
};

enum class Match
{
    CONTAINS, // the line contains the keyword
    EQUALS    // the whole line is the keyword
};

// The keyword tested is the row's begin keyword; the package made is the row's class.
struct PackageTest
{
    ErdType Type;
    Match How;
};

// Package tests, in order; the first that holds decides. A keyword that contains another is
// tested before it. The packages that only the TIM builder makes (A/B system, dual-TIM
// information, DDR-flash index, transfer-to-AP information) are taken by their exact begin
// line, so that what the writer puts out for them is read back.
const PackageTest kPackageTests[] = {
    { ERD_GPIO_SET, Match::CONTAINS },
    { ERD_USB_VENDOR_REQ, Match::CONTAINS },
    { ERD_USB, Match::CONTAINS },
    { ERD_UART, Match::CONTAINS },
    { ERD_AUTOBIND, Match::CONTAINS },
    { ERD_RESUME_DDR, Match::CONTAINS },
    { ERD_RESUME, Match::CONTAINS },
    { ERD_TBR_XFER_SET, Match::CONTAINS },
    { ERD_ESCAPE_SEQ_V2, Match::CONTAINS },
    { ERD_ESCAPE_SEQ, Match::CONTAINS },
    { ERD_CORE_RESET, Match::CONTAINS },
    { ERD_BBMT, Match::CONTAINS },
    { ERD_CONSUMER_ID, Match::CONTAINS },
    { ERD_CUST_MODEL, Match::CONTAINS },
    { ERD_DDR_INITIALIZATION, Match::EQUALS },
    { ERD_VENDOR_DDR_INITIALIZATION, Match::EQUALS },
    { ERD_GPP_INITIALIZATION, Match::CONTAINS },
    { ERD_TZ_INITIALIZATION, Match::CONTAINS },
    { ERD_TZ_OPERATIONS, Match::CONTAINS },
    { ERD_IMAGE_MAPS, Match::CONTAINS },
    { ERD_CUST_TRANSFER_AP_INFO_SET, Match::EQUALS },
    { ERD_AB_SYSTEM, Match::EQUALS },
    { ERD_DUAL_TIM_INFO, Match::EQUALS },
    { ERD_DDR_FLASH_INDEX, Match::EQUALS },
};

const ErdFamilyRow* FindPackageRow(const std::string& line)
{
    for (const PackageTest& test : kPackageTests)
    {
        const std::string& keyword = ErdBeginKeyword(test.Type);
        const bool match = test.How == Match::EQUALS ? line == keyword : LineContains(line, keyword);
        if (match)
            return FindErdFamilyRow(test.Type);
    }
    return nullptr;
}

enum class LineRead
{
    LINE,
    END,
    TOO_LONG
};

// Next line of the file. A line longer than the reader takes is reported, never taken for
// the end of the file: everything after it would be dropped without a word.
LineRead NextLine(std::istream& in, std::string& line, const char* path)
{
    line.clear();
    bool tooLong = false;
    CTimLib::ReadLine(in, line, tooLong);
    if (tooLong)
    {
        PrintError("Error: %s: a line is longer than %u characters: %.40s...\n", path,
                    static_cast<unsigned>(CTimLib::MAX_LINE_LENGTH), line.c_str());
        return LineRead::TOO_LONG;
    }
    if (in.fail() || in.bad())
        return LineRead::END;
    return LineRead::LINE;
}

typedef void (CExtendedReservedData::*PairAdder)(CRegisterPair*);

struct FixedBlockTarget
{
    eRegisterNameList Names;
    PairAdder Add;
};

// Name list and pair list of a fixed block. DDR_Custom goes to the QZ72x lists for that family.
FixedBlockTarget TargetOf(const CExtendedReservedData& erd, eErdBlock block)
{
    switch (block)
    {
    case ERD_BLOCK_CLOCK_ENABLE: return { RNL_CLOCK_ENABLE, &CExtendedReservedData::AddClockEnablePair };
    case ERD_BLOCK_DDR_GEOMETRY: return { RNL_SDRAM, &CExtendedReservedData::AddDdrGeometryPair };
    case ERD_BLOCK_DDR_TIMING: return { RNL_SDRAM, &CExtendedReservedData::AddDdrTimingPair };
    case ERD_BLOCK_DDR_CUSTOM:
        if (erd.IsQZ72xProcessor())
            return { RNL_QZ72X_DDR_CUSTOM, &CExtendedReservedData::AddQZ72xDdrCustomPair };
        return { RNL_DDR_CUSTOM, &CExtendedReservedData::AddDdrCustomPair };
    case ERD_BLOCK_FREQUENCY: return { RNL_FREQUENCY, &CExtendedReservedData::AddFrequencyPair };
    case ERD_BLOCK_VOLTAGES: return { RNL_VOLTAGES, &CExtendedReservedData::AddVoltagesPair };
    case ERD_BLOCK_CONFIGURE_MEMORY_CONTROL:
        return { RNL_CONFIGURE_MEMORY_CONTROL, &CExtendedReservedData::AddConfigureMemoryControlPair };
    case ERD_BLOCK_TRUST_ZONE: return { RNL_TRUST_ZONE, &CExtendedReservedData::AddTrustZonePair };
    case ERD_BLOCK_TRUST_ZONE_REGID: return { RNL_TRUST_ZONE_REGID, &CExtendedReservedData::AddTrustZoneRegidPair };
    case ERD_BLOCK_OP_DIV: return { RNL_OPDIV, &CExtendedReservedData::AddOpDivPair };
    case ERD_BLOCK_OP_MODE:
    default: return { RNL_OPMODE, &CExtendedReservedData::AddOpModePair };
    }
}

// Register lines up to the first other line that holds the block's name; the begin line is
// already read. False only for an over-long line.
bool ReadFixedBlock(CExtendedReservedData& erd, std::istream& in, eErdBlock block, const char* path)
{
    const char* name = ErdBlockTable[block].pszName;
    const FixedBlockTarget target = TargetOf(erd, block);
    std::string line;
    while (in.good())
    {
        LineRead r = NextLine(in, line, path);
        if (r == LineRead::TOO_LONG)
            return false;
        if (r == LineRead::END)
            break;
        std::uint32_t index = 0;
        std::uint32_t value = 0;
        if (erd.FindRegisterIndex(line, index, erd.RegisterNameList(target.Names), value))
        {
            (erd.*target.Add)(new CRegisterPair(index, value));
            continue;
        }
        if (LineContains(line, name))
            break;
    }
    return true;
}

} // namespace

bool CExtendedReservedData::ParsePackage(std::istream& in, const std::string& line, CErdBase*& pErd)
{
    if (!pErd)
        return false;
    return pErd->ParseBlf(in, line);
}

int CExtendedReservedData::ParseExtendedReservedData(const char* blfPath)
{
    PrintLog("Parsing ExtendedReservedData\n");
    std::ifstream in;
    if (blfPath)
        in.open(blfPath, std::ios::in | std::ios::binary);
    if (!blfPath || !in.is_open())
    {
        PrintError("\nOpen blf file failed\n");
        return 0;
    }
    in.seekg(0, std::ios::beg);

    std::string line;
    while (in.good())
    {
        LineRead r = NextLine(in, line, blfPath);
        if (r == LineRead::TOO_LONG)
            return 0;
        if (r == LineRead::END)
            break;
        if (!LineContains(line, kSectionStart))
            continue;

        // Inside a section: every line is tested as a block or package begin line.
        while (in.good())
        {
            r = NextLine(in, line, blfPath);
            if (r == LineRead::TOO_LONG)
                return 0;
            if (r == LineRead::END || LineContains(line, kSectionEnd))
                break;

            const eErdBlock* pBlock = nullptr;
            for (const eErdBlock& block : kBlockTestOrder)
            {
                if (LineContains(line, ErdBlockTable[block].pszName))
                {
                    pBlock = &block;
                    break;
                }
            }
            if (pBlock)
            {
                if (!ReadFixedBlock(*this, in, *pBlock, blfPath))
                    return 0;
                continue;
            }

            const ErdFamilyRow* pRow = FindPackageRow(line);
            if (!pRow)
                continue;
            CErdBase* pErd = pRow->pfnCreate();
            if (!ParsePackage(in, line, pErd))
            {
                delete pErd;
                return 0;
            }
            if (CConsumerID* pCid = dynamic_cast<CConsumerID*>(pErd))
                m_ConsumerIDVec.push_back(pCid);
            else
                m_ErdVec.push_back(pErd);
        }
    }

    in.close();
    PrintLog("\ncomplete to parse ExtendedReservedData\n");
    return 1;
}
