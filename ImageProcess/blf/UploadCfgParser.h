#ifndef UPLOAD_CFG_PARSER_H
#define UPLOAD_CFG_PARSER_H
// Reader of upload configuration files ([Upload_Property], [Upload_Areas_List]).
#include <cstdint>
#include <string>

#include "BlfParser.h"

struct InstanceParams;

class CUploadCfgParser : public CBlfParser
{
public:
    CUploadCfgParser();
    ~CUploadCfgParser() override;

    // Reads the file and appends its upload-area records to params->UploadAreaList and
    // stores the flash type in params->FlashFamilyType. False after a printed refusal (also when the
    // areas would split into more than 2^20 records; the records of this call are then removed);
    // throws CZUVQEXexception for an unreadable file or an unknown flash family.
    bool ParseUploadCfgFile(const std::string& strPath, InstanceParams* pParams);

    // "Flash" 0, else "DDR" 1, else 2 (contained text, case-sensitive).
    static uint32_t AreaTypeFromName(const std::string& strName);
    // Flash subtype code (index of FlashTypeNameTable) or 255; upper-cases the text in place.
    static uint32_t FlashSubTypeFromName(std::string& strName);

private:
    std::string m_sUploadCfgPath;
};

#endif  // UPLOAD_CFG_PARSER_H
