/* What the C hosts of libZUV_QEX.so in this folder share: the small board they prepare and a remover of
   their scratch trees for nftw. */
#ifndef CLIENT_BOARD_H
#define CLIENT_BOARD_H

#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>

/* A small untrusted NAND board that the whole download preparation takes. */
static const char kBoardBlf[] =
    "[BLF_Version]\nBlf_Version_Number = V2.2.0\n"
    "[Flash_Properties]\nFlash_Family = NAND\nFlash_Block_Size = 0x20000\nMax_FBF_Split_Size = 0x10000000\n"
    "[Flash_Options]\nErase_All_Flash = 1\n"
    "[TIM_Configuration]\nNumber_of_Images = 3\nNumber_of_Keys = 0\nTrusted = 0\nVersion = 0x00030400\n"
    "Issue_Date = 0x20261216\nOEM_UniqueID = 0x4558414D\nProcessor_Type = QZ3410\n"
    "Boot_Flash_Signature = 0x4E414E08\n"
    "[Image_List]\n"
    "1_Image_Enable = 1\n1_Image_Tim_Included = 1\n1_Image_Image_ID = 0x54494D48\n1_Image_ID_Name = TIMH\n"
    "1_Image_Next_Image_ID = 0x4F424D49\n1_Image_Path = TIM.bin\n1_Image_Flash_Entry_Address = 0x00000000\n"
    "1_Image_Load_Address = 0xD1000000\n1_Image_Type = RAW\n1_Image_Erase_Size = 0x00020000\n"
    "1_Image_Hash_Algorithm_ID = SHA-256\n1_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n"
    "1_Image_Partition_Number = 0\n"
    "2_Image_Enable = 1\n2_Image_Tim_Included = 1\n2_Image_Image_ID = 0x4F424D49\n2_Image_ID_Name = OBMI\n"
    "2_Image_Next_Image_ID = 0xFFFFFFFF\n2_Image_Path = obm.bin\n2_Image_Flash_Entry_Address = 0x00020000\n"
    "2_Image_Load_Address = 0xD1010000\n2_Image_Type = RAW\n2_Image_Erase_Size = 0x00020000\n"
    "2_Image_Hash_Algorithm_ID = SHA-256\n2_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n"
    "2_Image_Partition_Number = 0\n"
    "3_Image_Enable = 1\n3_Image_Tim_Included = 0\n3_Image_Image_ID = 0x4F534C4F\n3_Image_ID_Name = OSLO\n"
    "3_Image_Next_Image_ID = 0xFFFFFFFF\n3_Image_Path = app.bin\n3_Image_Flash_Entry_Address = 0x00040000\n"
    "3_Image_Load_Address = 0x01000000\n3_Image_Type = RAW\n3_Image_Erase_Size = 0x00040000\n"
    "3_Image_Hash_Algorithm_ID = SHA-256\n3_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n"
    "3_Image_Partition_Number = 0\n";

/* nftw's callback that removes each entry of a tree (FTW_DEPTH | FTW_PHYS). */
static int RemoveEntry(const char* pszPath, const struct stat* pStat, int nFlag, struct FTW* pFtw)
{
    (void)pStat;
    (void)nFlag;
    (void)pFtw;
    return remove(pszPath);
}

#endif
