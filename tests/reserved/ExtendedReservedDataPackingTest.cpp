/*
 * Checks how the container turns its register pairs, consumer IDs and packages into an ordered
 * list of binary records. Tests fill a CExtendedReservedData from the fixture file or by hand,
 * call ToReservedPackages with a BLF version, and compare the resulting words and the returned
 * byte total. Register pair records come first, then one shared consumer ID record, then the
 * packages in container order. Image maps may be rewritten on the way, by version and A/B setting,
 * but only in the packed output: the container keeps its own values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "BlfVersion.h"
#include "ConsumerIdCustomModel.h"
#include "ErdBase.h"
#include "ErdContainerTestSupport.h"
#include "ExtendedReservedData.h"
#include "ImageMaps.h"
#include "ReservedPackageData.h"
#include "SingleRecordPackages.h"

namespace
{

typedef std::vector<std::uint32_t> Words;

// Owns the records the packing hands over.
struct PackedList
{
    // The list holds owning raw pointers, and the destructor deletes each record. An object of
    // this type must therefore not be copied, and a record put into the list must not be deleted
    // elsewhere.
    t_ReservedDataList list;
    ~PackedList()
    {
        for (CReservedPackageData* p : list)
            delete p;
    }
    std::vector<Words> Records() const
    {
        std::vector<Words> out;
        for (const CReservedPackageData* p : list)
            out.push_back(p->PackedWords());
        return out;
    }
    std::vector<std::uint8_t> Bytes() const
    {
        std::vector<std::uint8_t> out;
        for (const CReservedPackageData* p : list)
            p->AppendPacked(out);
        return out;
    }
};

// Reads the lowest byte first, so 45 4B 4C 43 gives 0x434C4B45. The caller must leave four bytes
// from offset on. The top byte is cast before the shift because a promoted int could be shifted
// into its sign bit.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t offset)
{
    return b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16) | (static_cast<std::uint32_t>(b[offset + 3]) << 24);
}

// Register pairs store a position in the name list, so expected words are looked up here instead
// of being written as fixed numbers. A missing name records a failure and returns the list's size,
// and the test goes on.
std::uint32_t IndexOf(const t_RegisterNameList& names, const std::string& name)
{
    auto it = std::find(names.begin(), names.end(), name);
    EXPECT_NE(it, names.end()) << name;
    return static_cast<std::uint32_t>(it - names.begin());
}

// The caller receives ownership and passes it on to the container. Each map gets the byte address
// 0x1000, which is 8 sectors of 512 bytes, so either address form is easy to recognise in the
// result.
CImageMaps* NewMaps(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& idAndType)
{
    CImageMaps* maps = new CImageMaps;
    for (const auto& e : idAndType)
    {
        CImageMapInfo info;
        info.GetValues()[CImageMapInfo::IMAGE_ID] = CTimLib::FormatHex32(e.first);
        info.GetValues()[CImageMapInfo::IMAGE_TYPE] = CTimLib::FormatHex32(e.second);
        info.GetValues()[CImageMapInfo::FLASH_ADDRESS_LO] = "0x00001000";
        maps->AddMap(info);
    }
    return maps;
}

CAbSystemPackage* NewAbSystem(const char* enabled)
{
    CAbSystemPackage* absp = new CAbSystemPackage;
    absp->GetValues()[0] = enabled;
    return absp;
}

// Image_ID, Type_ID, Flash_Address_Lo, Flash_Address_Hi, Partition per map after id, size, count.
std::vector<std::uint32_t> MapField(const Words& imap, std::size_t field)
{
    std::vector<std::uint32_t> out;
    // Each map takes five words after the three leading ones. For field 2, the low flash address,
    // this visits words 5, 10 and so on.
    for (std::size_t i = 3 + field; i < imap.size(); i += 5)
        out.push_back(imap[i]);
    return out;
}

} // namespace

TEST(ExtendedReservedDataPacking, EmptyContainerAppendsNothing)
{
    CExtendedReservedData erd;
    PackedList packed;
    CReservedPackageData* legacy = new CReservedPackageData;
    packed.list.push_back(legacy);
    // Packing appends to the list it is given, so the record already there must remain first and
    // must not be counted in the returned total.
    EXPECT_EQ(0u, erd.ToReservedPackages(packed.list, BLF_VERSION_V2_0_0));
    ASSERT_EQ(1u, packed.list.size());
    EXPECT_EQ(legacy, packed.list.front());
    EXPECT_FALSE(erd.IsModified());
}

TEST(ExtendedReservedDataPacking, FixtureSectionPacksInOrder)
{
    // Version 0 packs byte addresses; both other values must give sector addresses, so the rule is
    // not tied to version 1 alone.
    for (std::uint32_t version : { 0u, 1u, 7u })
    {
        SCOPED_TRACE(version);
        CExtendedReservedData erd;
        ASSERT_EQ(1, erd.SetProcessorType("QZ620"));
        ASSERT_EQ(1, erd.ParseExtendedReservedData(kFixture.c_str()));
        // Cleared so that the check at the end of the loop shows packing itself setting the flag.
        // The empty container above, which packs nothing, leaves it unset.
        erd.SetModified(false);

        PackedList packed;
        const std::uint32_t total = erd.ToReservedPackages(packed.list, version);
        const std::vector<Words> r = packed.Records();
        ASSERT_EQ(18u, r.size());

        const t_RegisterNameList& sdram = erd.SdramRegisterNames();
        // A pair record is id, size in bytes, then index and value for each pair: two pairs make 8
        // + 2 * 8 = 24 bytes.
        EXPECT_EQ((Words{ 0x434C4B45, 24, 0, 1, 1, 2 }), r[0]);
        EXPECT_EQ((Words{ 0x44445247, 16, IndexOf(sdram, "SDRAM_S_tRCD"), 5 }), r[1]);
        EXPECT_EQ((Words{ 0x44445254, 24, IndexOf(sdram, "SDRAM_S_CL"), 3, IndexOf(sdram, "SDRAM_S_tRC"), 8 }), r[2]);
        EXPECT_EQ((Words{ 0x44445243, 16, 1, 0x10 }), r[3]);
        EXPECT_EQ((Words{ 0x46524551, 16, 0, 0x1A }), r[4]);
        EXPECT_EQ((Words{ 0x434D4343, 16, 2, 3 }), r[5]);
        EXPECT_EQ((Words{ 0x545A4944, 16, 0, 1 }), r[6]); // Trust_Zone
        EXPECT_EQ((Words{ 0x545A4F4E, 16, 0, 1 }), r[7]); // Trust_Zone_Regid
        // One consumer-ID record: count, then CID, PID count and PIDs.
        EXPECT_EQ((Words{ 0x43494450, 28, 1, 0x54425249, 2, 0x44445241, 0x47505031 }), r[8]);
        // The word lists carry no field names, so the record itself is fetched, at the same
        // position 8 as r[8].
        EXPECT_EQ("num CIDs", (*std::next(packed.list.begin(), 8))->FieldNames().front());

        const Words ids = { r[9][0], r[10][0], r[12][0], r[13][0], r[14][0], r[15][0], r[16][0], r[17][0] };
        EXPECT_EQ((Words{ 0x434D4F44, 0x44445241, 0x47505031, 0x494D4150, 0x55415254, 0x45537632, 0x45534353,
                          0x434F5245 }),
                  ids);

        const Words& imap = r[13];
        EXPECT_EQ(2u, imap[2]);
        EXPECT_EQ((std::vector<std::uint32_t>{ 0x54494D48, 0x54494D49 }), MapField(imap, 0));
        EXPECT_EQ((std::vector<std::uint32_t>{ 0, 1 }), MapField(imap, 1));
        // Sector addresses are the byte addresses divided by 0x200: 0x1000 becomes 8 and 0x40200
        // becomes 0x201.
        if (version == 0)
            EXPECT_EQ((std::vector<std::uint32_t>{ 0x1000, 0x40200 }), MapField(imap, 2));
        else
            EXPECT_EQ((std::vector<std::uint32_t>{ 0x8, 0x201 }), MapField(imap, 2));
        // The container keeps byte addresses.
        const CImageMaps* maps = dynamic_cast<CImageMaps*>(erd.ErdVec()[4]);
        ASSERT_NE(nullptr, maps);
        EXPECT_EQ("0x00001000", maps->Maps()[0]->GetValues()[CImageMapInfo::FLASH_ADDRESS_LO]);

        // Every byte appended is counted, and the count is the container's size.
        const std::vector<std::uint8_t> bytes = packed.Bytes();
        // Three sources have to agree: the bytes really produced, the total returned by packing
        // and the size the container reports.
        EXPECT_EQ(bytes.size(), total);
        EXPECT_EQ(erd.Size(), total);
        EXPECT_EQ(0x434C4B45u, Le32(bytes, 0));
        EXPECT_EQ(24u, Le32(bytes, 4));
        EXPECT_TRUE(erd.IsModified());
    }
}

TEST(ExtendedReservedDataPacking, BothDdrCustomListsGiveTwoRecordsGeneralFirst)
{
    CExtendedReservedData erd;
    // Added in a different order from the expected one, which shows that the record order is fixed
    // by the kind of list and not by insertion.
    erd.AddQZ72xDdrCustomPair(new CRegisterPair(3, 16));
    erd.AddDdrCustomPair(new CRegisterPair(1, 2));
    erd.AddOpModePair(new CRegisterPair(0, 9));
    erd.AddClockEnablePair(new CRegisterPair(4, 5));
    PackedList packed;
    // Four records with one pair each: 4 * (8 + 8) = 64 bytes.
    EXPECT_EQ(64u, erd.ToReservedPackages(packed.list, 0));
    EXPECT_EQ((std::vector<Words>{ { 0x434C4B45, 16, 4, 5 },
                                   { 0x44445243, 16, 1, 2 },
                                   { 0x44445243, 16, 3, 16 },
                                   { 0x4D4F4445, 16, 0, 9 } }),
              packed.Records());
}

TEST(ExtendedReservedDataPacking, ConsumerIdsShareOneRecordBetweenBlocksAndPackages)
{
    CExtendedReservedData erd;
    // The package is added first, yet its record has to come after the trust zone and consumer ID
    // records.
    erd.ErdVec().push_back(new CUart);
    for (const char* cid : { "TBRI", "OBMI", "WTMI" })
    {
        CConsumerID* p = new CConsumerID;
        p->SetCID(cid);
        erd.ConsumerIDVec().push_back(p);
    }
    erd.AddTrustZonePair(new CRegisterPair(0, 1));
    PackedList packed;
    const std::uint32_t total = erd.ToReservedPackages(packed.list, 0);
    const std::vector<Words> r = packed.Records();
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ(0x545A4944u, r[0][0]);
    // Size 36 is 8 for id and size, 4 for the count and 8 for each of three consumers; a consumer
    // without PIDs still packs its count of 0.
    EXPECT_EQ((Words{ 0x43494450, 36, 3, 0x54425249, 0, 0x4F424D49, 0, 0x57544D49, 0 }), r[1]);
    EXPECT_EQ(0x55415254u, r[2][0]);
    // The second word of a record is its size in bytes, so r[2][1] supplies the UART package's
    // share.
    EXPECT_EQ(16u + 36u + r[2][1], total);
}

TEST(ExtendedReservedDataPacking, ImageMapRewrites)
{
    typedef std::vector<std::pair<std::uint32_t, std::uint32_t>> Entries;
    // In version 0 with the A/B system enabled, a map takes the id of a partner whose id and type
    // are both one lower: ids 5 and 6 with types 0 and 1 pack as 5 and 5. The type must also be
    // one that pairs, such as 1, 4 or 11. Id 4 of type 12 keeps its id although id 3 of type 11
    // precedes it, since an even custom type has no partner.
    const struct
    {
        const char* name;
        std::uint32_t version;
        const char* abEnabled; // null: no A/B system package
        Entries entries;       // (Image_ID, Image_Type)
        std::vector<std::uint32_t> packedIds;
    } cases[] = {
        { "recovery takes the primary's id", 0, "1", { { 5, 0 }, { 6, 1 } }, { 5, 5 } },
        { "the partner may come after the entry", 0, "1", { { 6, 1 }, { 5, 0 } }, { 5, 5 } },
        { "A/B system disabled", 0, "0", { { 5, 0 }, { 6, 1 } }, { 5, 6 } },
        { "no A/B system package", 0, nullptr, { { 5, 0 }, { 6, 1 } }, { 5, 6 } },
        { "ids not one apart", 0, "1", { { 5, 0 }, { 7, 1 } }, { 5, 7 } },
        { "id one below is no partner", 0, "1", { { 7, 0 }, { 6, 1 } }, { 7, 6 } },
        { "type 4 pairs with type 3", 0, "1", { { 0x20, 3 }, { 0x21, 4 } }, { 0x20, 0x20 } },
        { "odd custom types pair with the type below", 0, "1",
          { { 8, 10 }, { 9, 11 }, { 20, 12 }, { 21, 13 }, { 40, 48 }, { 41, 49 } }, { 8, 8, 20, 20, 40, 40 } },
        { "even and out-of-range types have no partner", 0, "1", { { 3, 11 }, { 4, 12 }, { 8, 50 }, { 9, 51 } },
          { 3, 4, 8, 9 } },
        { "the first partner in the list wins", 0, "1", { { 5, 0 }, { 5, 0 }, { 6, 1 } }, { 5, 5, 5 } },
        { "version 1 rewrites addresses, not ids", 1, "1", { { 5, 0 }, { 6, 1 } }, { 5, 6 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CExtendedReservedData erd;
        // Null leaves the package out altogether, which has to act like a disabled one: the ids
        // stay as they are.
        if (c.abEnabled)
            erd.ErdVec().push_back(NewAbSystem(c.abEnabled));
        CImageMaps* maps = NewMaps(c.entries);
        erd.ErdVec().push_back(maps);

        PackedList packed;
        const std::uint32_t total = erd.ToReservedPackages(packed.list, c.version);
        const std::vector<Words> r = packed.Records();
        ASSERT_EQ(erd.ErdVec().size(), r.size());
        // The maps were added last, so their record is the last one whether or not an A/B package
        // precedes it.
        const Words& imap = r.back();
        EXPECT_EQ(c.packedIds, MapField(imap, 0));
        // The address form depends on the version alone, so it is checked in the cases without an
        // id rewrite too.
        EXPECT_EQ(std::vector<std::uint32_t>(c.entries.size(), c.version ? 8 : 0x1000), MapField(imap, 2));
        EXPECT_EQ(packed.Bytes().size(), total);
        // The container's package is never rewritten.
        for (std::size_t i = 0; i < c.entries.size(); ++i)
        {
            EXPECT_EQ(CTimLib::FormatHex32(c.entries[i].first), maps->Maps()[i]->GetValues()[CImageMapInfo::IMAGE_ID]);
            EXPECT_EQ("0x00001000", maps->Maps()[i]->GetValues()[CImageMapInfo::FLASH_ADDRESS_LO]);
        }
    }
}

TEST(ExtendedReservedDataPacking, SectorAddressesTakeTheLowWordOfWideAddresses)
{
    const struct
    {
        const char* lo;
        // The address is divided by 512 before it is cut to 32 bits: 0x2000000200 gives
        // 0x10000001, whereas cutting first would give 1. The division rounds down, so 0x1FF gives
        // 0.
        std::uint32_t packed;
    } cases[] = {
        { "0x1000", 0x8 },
        { "4096", 0x8 },
        { "0x2000000200", 0x10000001 },
        { "0xFFFFFFFF", 0x7FFFFF },
        { "0x1FF", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lo);
        CExtendedReservedData erd;
        CImageMaps* maps = NewMaps({ { 1, 0 } });
        maps->Maps()[0]->GetValues()[CImageMapInfo::FLASH_ADDRESS_LO] = c.lo;
        erd.ErdVec().push_back(maps);
        PackedList packed;
        erd.ToReservedPackages(packed.list, BLF_VERSION_V2_1_0);
        EXPECT_EQ(std::vector<std::uint32_t>{ c.packed }, MapField(packed.Records()[0], 2));
        // The text must keep its spelling too: "4096" stays decimal and is not rewritten as hex.
        EXPECT_EQ(c.lo, maps->Maps()[0]->GetValues()[CImageMapInfo::FLASH_ADDRESS_LO]);
    }
}
