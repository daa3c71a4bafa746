#ifndef TIM_GEN_TEST_SUPPORT_H
#define TIM_GEN_TEST_SUPPORT_H

// The engine fixture of the TIM generation tests: a clean engine with a scratch folder, images with
// files, and the exception text or output of a step.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ErdBase.h"
#include "ImageDescription.h"
#include "support/TimDecoder.h"
#include "TimTestSupport.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace timgen_test
{
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Clean();
        m_sDir = m_scratch.Path();
    }
    void TearDown() override
    {
        Clean();
        std::error_code ec;
        // A test may take the folder's rights away; the scratch folder must still go.
        std::filesystem::permissions(m_sDir, std::filesystem::perms::owner_all, ec);
    }
    static void Clean()
    {
        g_Engine.ResetInstance();
        g_Engine.m_BlfHeaderInfo = BlfHeaderInfo();
        g_Engine.m_BlfParser.m_BlfHeaderInfo = BlfHeaderInfo();
        g_Engine.m_nFlashType = 0;
        g_Engine.m_bVendorTimDisabled = 0;
        for (CTimDescriptor* p : {&g_Engine.m_TimDescriptor, &g_Engine.m_MainTimDescriptor, &g_Engine.m_DtimDescriptor})
        {
            *p->TimHeader() = TimHeader();
            p->ExtendedReservedData().Clear();
            p->SetDTIMKeyData(nullptr);
            p->DigitalSignature().SetKey(nullptr);
        }
        for (NandSignInfo* p : g_Engine.m_BlfParser.m_NandSignList)
            delete p;
        g_Engine.m_BlfParser.m_NandSignList.clear();
    }

    std::string Path(const std::string& name) const { return m_sDir + "/" + name; }

    // An image with a file of n pattern bytes (no file for n 0).
    CImageDescription* FileImage(const std::string& id, int type, size_t n, uint32_t seed = 1)
    {
        const std::string path = Path(id + "_" + std::to_string(type) + ".bin");
        if (n != 0)
            tim_test::WriteBytes(path, tim_test::PatternBytes(n, seed));
        return tim_test::MakeImage(id, path, "SHA-256", 0xFFFFFFFF, type);
    }

    t_ImagesList& Images() { return g_Engine.m_TimDescriptor.ImagesList(); }

    test_support::ScratchFolder m_scratch{"timtest"};
    std::string m_sDir;
};

// The text of the CZUVQEXexception a step throws, "<no exception>" when it returns; output in *log.
inline std::string Thrown(const std::function<void()>& step, std::string* log = nullptr)
{
    std::string text = "<no exception>";
    testing::internal::CaptureStdout();
    try
    {
        step();
    }
    catch (const CZUVQEXexception& e)
    {
        text = e.GetMessage();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    if (log)
        *log = out;
    return text;
}

inline decode::File DecodeTim(const std::string& path)
{
    decode::File f;
    const std::string problem = decode::Read(tim_test::ReadBytes(path), f);
    EXPECT_EQ(problem, "") << path;
    return f;
}

inline const decode::Package* FindPackage(const decode::File& f, uint32_t id)
{
    for (const decode::Package& p : f.packages)
        if (p.id == id)
            return &p;
    return nullptr;
}

inline CErdBase* FindErd(CTimDescriptor& desc, uint32_t type)
{
    for (CErdBase* p : desc.ExtendedReservedData().ErdVec())
        if (p->GetType() == type)
            return p;
    return nullptr;
}

inline std::vector<uint32_t> ErdTypes(CTimDescriptor& desc)
{
    std::vector<uint32_t> types;
    for (CErdBase* p : desc.ExtendedReservedData().ErdVec())
        types.push_back(p->GetType());
    return types;
}
}  // namespace timgen_test

#endif  // TIM_GEN_TEST_SUPPORT_H
