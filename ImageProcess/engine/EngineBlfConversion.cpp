// The engine's key and reserved-data writers and the old-layout conversion: the work is done by the
// BLF parser's writers on the engine's state.
#include "ZUV_QEX.h"

#include "BlfModel.h"

int CZUV_QEX::WriteKeysData(std::ostream& out)
{
    return CBlfParser::WriteKeysData(out, m_TimDescriptor);
}

int CZUV_QEX::WriteDtimKeysData(std::ostream& out)
{
    return CBlfParser::WriteDtimKeysData(out, m_TimDescriptor);
}

int CZUV_QEX::WriteReservedDataSections(std::ostream& out, const char* szBlfPath)
{
    return CBlfParser::WriteReservedDataSections(out, szBlfPath, m_nPlatformId, m_TimDescriptor,
                                                 m_ConversionDescriptor);
}

bool CZUV_QEX::ConvertOldExtendedReservedData(const std::string& strOldBlf, std::ostream& out)
{
    return CBlfParser::ConvertOldExtendedReservedData(strOldBlf, out);
}

void CZUV_QEX::ReplaceCharWithEquals(std::string& strText, size_t nPos)
{
    CBlfParser::ReplaceCharWithEquals(strText, nPos);
}

bool CZUV_QEX::ParseQZ72x_ReservedData(const std::string& strOldBlf)
{
    return CBlfParser::ParseQZ72x_ReservedData(strOldBlf, m_ConversionDescriptor, m_nEraseAllFlash);
}

bool CZUV_QEX::ConvertOldBlf2New(const std::string& strOldBlf)
{
    CBlfParser::OldBlfConversion conv;
    conv.strTempRoot = Folders().strRoot;
    conv.strConvertedFile = m_szCvtBlfFile;
    // Only a model attached for the running call is read; the entries that attach one clear the
    // pointer when they end, so a stale or missing model gives 0.
    conv.nUeBootOption = 0;
    if (m_pBlfModel != nullptr)
        conv.nUeBootOption = m_pBlfModel->UeBootOption;
    conv.pHeaderInfo = &m_BlfHeaderInfo;
    conv.pConversionDescriptor = &m_ConversionDescriptor;
    conv.nEraseAllFlash = m_nEraseAllFlash;
    conv.bTrusted = m_bTrusted != 0;

    const bool bResult = m_BlfParser.ConvertOldBlf2New(strOldBlf, conv);

    m_szFlashConfigFile = conv.strFlashConfigFile;
    m_szFlasherFile = conv.strFlasherFile;
    m_szMepFile = conv.strMepFile;
    m_szImeiFile = conv.strImeiFile;
    m_nOldFlashBlocks = conv.nOldFlashBlocks;
    m_nOldFlashStartAddress = conv.nOldFlashStartAddress;
    m_nEraseAllFlash = conv.nEraseAllFlash;
    m_bTrusted = conv.bTrusted ? 1 : 0;
    return bResult;
}
