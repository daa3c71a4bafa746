// A separate key file beside a good trusted BLF, read both ways the modes read one: as the TIM
// signature key (-k) and as the DTIM key (-p).

#include "CommandLineModeSupport.h"
#include "FuzzFixtures.h"

namespace
{
std::string s_strBlf;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    s_strBlf = fuzz::CopyExampleBlf();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string strKey = fuzz::WriteInput("key.txt", pData, nSize);
    for (ModeSupport::KeyFileKind kind : {ModeSupport::KeyFileKind::TimSignatureKey, ModeSupport::KeyFileKind::DtimKey}) {
        g_Engine.ResetInstance();
        fuzz::Guarded([&] { ModeSupport::LoadBlfAndKey(s_strBlf, strKey, kind, true); });
        g_Engine.m_BlfParser.ResetParser();
    }
    g_Engine.ResetInstance();
    return 0;
}
