#ifndef TESTS_ZUV_QEX_ENTRY_TEST_SUPPORT_H
#define TESTS_ZUV_QEX_ENTRY_TEST_SUPPORT_H

// Fixtures of the exported-entry tests: BinFile.bin containers and FBF and TIM fronts laid out byte by
// byte from the formats (no project writer involved), zip packages made by the real zip, and records
// freed with what they own.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "InstanceParams.h"
#include "TestProcess.h"
#include "ZUV_QEX.h"

namespace entrytest
{
typedef std::vector<uint8_t> Bytes;

inline void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void Set32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t Get32(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

inline Bytes ReadBytes(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& strPath, const Bytes& bytes)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A container of plain entries: the data one after another, then N, per entry {L, name + NUL, w0..w5}
// with w0 = start, w5 = end and the shared words 0, then the data size.
inline Bytes Container(const std::vector<std::pair<std::string, Bytes>>& entries)
{
    Bytes data;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const auto& e : entries)
    {
        ranges.emplace_back(static_cast<uint32_t>(data.size()), static_cast<uint32_t>(data.size() + e.second.size()));
        data.insert(data.end(), e.second.begin(), e.second.end());
    }
    Bytes b = data;
    Put32(b, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const std::string& name = entries[i].first;
        Put32(b, static_cast<uint32_t>(name.size() + 1));
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(0);
        for (uint32_t w : {ranges[i].first, 0u, 0u, 0u, 0u, ranges[i].second})
            Put32(b, w);
    }
    Put32(b, static_cast<uint32_t>(data.size()));
    return b;
}

// The front of an FBF file of Format_Version 11 as kept on disk or in a container: the 4-byte image ID
// "DFBF", the 76-byte master header (device header offset 76 at its word 60), the 1804-byte device
// header with its erase-all word at 68 and its platform and BBCS/CRCS bytes at 229 to 231.
inline Bytes FbfFront(uint32_t eraseAll, uint8_t platform, uint8_t bbcs, uint8_t crcs)
{
    Bytes b(4 + 76 + 1804, 0);
    std::memcpy(&b[0], "DFBF", 4);
    std::memcpy(&b[4], "Quintar_FBF", 12);
    b[4 + 32] = 11;
    b[4 + 35] = 0x10;
    Set32(b, 4 + 52, 1);
    Set32(b, 4 + 60, 76);
    for (size_t i = 4 + 76 + 244; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(i * 13);  // bytes a write-back must keep
    Set32(b, 4 + 76 + 68, eraseAll);
    b[4 + 76 + 229] = platform;
    b[4 + 76 + 230] = bbcs;
    b[4 + 76 + 231] = crcs;
    return b;
}

// A TIM front: the 56-byte header (Version, "TIMH", NumImages) and nImages records of recordSize bytes,
// the last one carrying lastId.
inline Bytes TimFront(uint32_t version, uint32_t nImages, uint32_t recordSize, uint32_t lastId)
{
    Bytes b(56 + static_cast<size_t>(nImages) * recordSize, 0);
    Set32(b, 0, version);
    Set32(b, 4, 0x54494D48);
    Set32(b, 44, nImages);
    if (nImages > 0)
    {
        Set32(b, 56, 0x54494D48);
        Set32(b, 56 + (nImages - 1) * recordSize, lastId);
    }
    return b;
}

// zip -j of the files (names stored without folders); extra options such as "--symlinks" go first.
inline void Zip(const std::string& strZip, const std::vector<std::string>& files,
                const std::vector<std::string>& options = {})
{
    std::vector<std::string> argv{"zip", "-q", "-j"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(strZip);
    argv.insert(argv.end(), files.begin(), files.end());
    const ProgramResult r = RunArgv(argv, true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

inline std::vector<std::string> SetNames(const FbfSetInfo& set)
{
    std::vector<std::string> names;
    for (const std::string* p : *set.FbfFileList)
        names.push_back(*p);
    return names;
}

// A record with the defaults of a fresh one, freed with everything it owns.
struct OwnedRecord
{
    InstanceParams params;
    // As FreeInstanceParams: the files the record names go with it.
    ~OwnedRecord()
    {
        g_Engine.ReleaseRecordTree(&params);
        EmptyFbfSetList(params.FbfSetList);
        delete params.FbfSetList;
        EmptyUploadAreaList(params.UploadAreaList);
        delete params.UploadAreaList;
        for (char** pp : {&params.DkbBinPath, &params.DkbTimPath, &params.ObmFilePath, &params.WtmFilePath,
                          &params.TziiFilePath, &params.ReservedPath, &params.BinFilePath})
            FreeParamText(*pp);
    }
    FbfSetInfo& AddSet(const std::vector<std::string>& names)
    {
        FbfSetInfo* pSet = new FbfSetInfo();
        for (const std::string& name : names)
            pSet->FbfFileList->push_back(new std::string(name));
        params.FbfSetList->push_back(pSet);
        return *pSet;
    }
};

struct ImageLine
{
    const char* id;
    const char* hexId;
    int timIncluded;
    const char* file;
};

// An untrusted NAND BLF of the images, in list order, each with a file in the BLF's folder.
inline std::string BlfText(const std::vector<ImageLine>& images, const std::string& strProcessor = "QZ3410",
                           int nSkipTimBuilder = 0)
{
    std::string text = "[BLF_Version]\nBlf_Version_Number = V2.1.0\n\n"
                       "[TIM_Configuration]\nNumber_of_Images = " +
                       std::to_string(images.size()) +
                       "\nNumber_of_Keys = 0\nProcessor_Type = " + strProcessor +
                       "\nTrusted = 0\nVersion = 0x00030400\n"
                       "Issue_Date = 0x20261215\nOEM_UniqueID = 0x4F454D31\nBoot_Flash_Signature = 0x4E414E44\n"
                       "SDTIM = 0\nSkipTimBuilder = " + std::to_string(nSkipTimBuilder) +
                       "\nFlasherLoadAddress = 0xD1000000\n\n"
                       "[Flash_Properties]\nFlash_Family = NAND\nFBF_Sector_Size = 0x1000\nData_Area_Size = 0x800\n"
                       "Spare_Area_Size = 0x40\nMax_FBF_Split_Size = 0x8000000\nFlash_NandID = 0x2C\n"
                       "Flash_Block_Size = 0x40000\n\n"
                       "[Flash_Options]\nErase_All_Flash = 0\nReset_BBT = 0\n\n[Image_List]\n";
    for (size_t i = 0; i < images.size(); ++i)
    {
        const std::string n = std::to_string(i + 1) + "_Image_";
        const std::string next = i + 1 < images.size() ? images[i + 1].hexId : "0xFFFFFFFF";
        text += n + "Enable = 1\n" + n + "Tim_Included = " + std::to_string(images[i].timIncluded) + "\n" + n +
                "Image_ID = " + images[i].hexId + "\n" + n + "ID_Name = " + images[i].id + "\n" + n +
                "Next_Image_ID = " + next + "\n" + n + "Path = " + images[i].file + "\n" + n +
                "Flash_Entry_Address = " + std::to_string(0x40000 * i) + "\n" + n + "Load_Address = 0xD1000000\n" +
                n + "Type = RAW\n" + n + "Hash_Algorithm_ID = SHA-256\n";
    }
    return text;
}

inline const ImageLine kTimh{"TIMH", "0x54494D48", 1, "tim.bin"};
inline const ImageLine kObmi{"OBMI", "0x4F424D49", 1, "obm.bin"};
inline const ImageLine kTzii{"TZII", "0x545A4949", 1, "tzii.bin"};

// A small untrusted NAND board that the whole download preparation takes: a TIM, a boot loader and an
// application image, on a processor whose gate accepts V2.2.0.
inline const char* const kBoardBlf = R"([BLF_Version]
Blf_Version_Number = V2.2.0
[Flash_Properties]
Flash_Family = NAND
Flash_Block_Size = 0x20000
Max_FBF_Split_Size = 0x10000000
[Flash_Options]
Erase_All_Flash = 1
[TIM_Configuration]
Number_of_Images = 3
Number_of_Keys = 0
Trusted = 0
Version = 0x00030400
Issue_Date = 0x20261216
OEM_UniqueID = 0x4558414D
Processor_Type = QZ3410
Boot_Flash_Signature = 0x4E414E08
[Image_List]
1_Image_Enable = 1
1_Image_Tim_Included = 1
1_Image_Image_ID = 0x54494D48
1_Image_ID_Name = TIMH
1_Image_Next_Image_ID = 0x4F424D49
1_Image_Path = TIM.bin
1_Image_Flash_Entry_Address = 0x00000000
1_Image_Load_Address = 0xD1000000
1_Image_Type = RAW
1_Image_Erase_Size = 0x00020000
1_Image_Hash_Algorithm_ID = SHA-256
1_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF
1_Image_Partition_Number = 0
2_Image_Enable = 1
2_Image_Tim_Included = 1
2_Image_Image_ID = 0x4F424D49
2_Image_ID_Name = OBMI
2_Image_Next_Image_ID = 0xFFFFFFFF
2_Image_Path = obm.bin
2_Image_Flash_Entry_Address = 0x00020000
2_Image_Load_Address = 0xD1010000
2_Image_Type = RAW
2_Image_Erase_Size = 0x00020000
2_Image_Hash_Algorithm_ID = SHA-256
2_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF
2_Image_Partition_Number = 0
3_Image_Enable = 1
3_Image_Tim_Included = 0
3_Image_Image_ID = 0x4F534C4F
3_Image_ID_Name = OSLO
3_Image_Next_Image_ID = 0xFFFFFFFF
3_Image_Path = app.bin
3_Image_Flash_Entry_Address = 0x00040000
3_Image_Load_Address = 0x01000000
3_Image_Type = RAW
3_Image_Erase_Size = 0x00040000
3_Image_Hash_Algorithm_ID = SHA-256
3_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF
3_Image_Partition_Number = 0
)";

inline std::string Text(const char* psz) { return psz != nullptr ? psz : "<null>"; }
}  // namespace entrytest

#endif  // TESTS_ZUV_QEX_ENTRY_TEST_SUPPORT_H
