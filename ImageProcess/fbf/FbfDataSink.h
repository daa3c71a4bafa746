#ifndef FBF_DATA_SINK_H
#define FBF_DATA_SINK_H

// Where the image data of an FBF goes: an entry of a BinFile.bin container (written plainly or as a
// shared slot), a disk file made whole on commit, the output of the header writers (disk file or entry),
// or an open stdio stream. The flasher binaries and the YAFFS conversion write through it without
// caring which one they have.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CBinFile;
class CReplacementFile;
class CTimOutput;

class CFbfDataSink
{
public:
    virtual ~CFbfDataSink() {}
    // Appends n bytes; false on any error (no message: the caller names the image).
    virtual bool Write(const void* pData, size_t n) = 0;
    // Appends ullSize bytes of the open file fdIn from its offset ullFrom (fdIn's own offset is not
    // used), through work, grown to pieces of up to FBF_CHECKSUM_CHUNK bytes; false on any error or
    // when fdIn ends first.
    virtual bool CopyFrom(int fdIn, uint64_t ullFrom, uint64_t ullSize, std::vector<uint8_t>& work);
    // errno of the call that made the last Write or CopyFrom fail (0 when none did or it is not known),
    // and the file it was writing, for the caller's line.
    virtual int ErrorNumber() const { return m_nError; }
    virtual std::string FileName() const { return std::string(); }

protected:
    int m_nError = 0;
};

// Writes into entry strEntry of container: plainly (CBinFile::WriteEntry) when nSlot < 0, else as
// shared data of slot nSlot (CBinFile::CopyEntry). The container is not owned.
class CBinFileEntrySink : public CFbfDataSink
{
public:
    CBinFileEntrySink(CBinFile& container, std::string strEntry, int nSlot = -1);
    bool Write(const void* pData, size_t n) override;
    // The entry takes the bytes in the kernel, without work.
    bool CopyFrom(int fdIn, uint64_t ullFrom, uint64_t ullSize, std::vector<uint8_t>& work) override;
    int ErrorNumber() const override;
    std::string FileName() const override;

private:
    CBinFile& m_Container;
    std::string m_strEntry;
    int m_nSlot;
};

// Writes through an output of the header writers at its position; the output is not owned.
class COutputSink : public CFbfDataSink
{
public:
    explicit COutputSink(CTimOutput& output) : m_Output(output) {}
    bool Write(const void* pData, size_t n) override;
    int ErrorNumber() const override;
    std::string FileName() const override;

private:
    CTimOutput& m_Output;
};

// Writes into a replacement file (a disk file made whole on its commit) at its stream's position; the
// file is not owned and must be created.
class CReplacementFileSink : public CFbfDataSink
{
public:
    explicit CReplacementFileSink(CReplacementFile& file) : m_File(file) {}
    bool Write(const void* pData, size_t n) override;
    // The file takes the bytes in the kernel, without work.
    bool CopyFrom(int fdIn, uint64_t ullFrom, uint64_t ullSize, std::vector<uint8_t>& work) override;
    std::string FileName() const override;

private:
    CReplacementFile& m_File;
};

// Writes to an open stream at its position; the stream is not owned.
class CStreamSink : public CFbfDataSink
{
public:
    explicit CStreamSink(FILE* pFile) : m_pFile(pFile) {}
    bool Write(const void* pData, size_t n) override;

private:
    FILE* m_pFile;
};

#endif  // FBF_DATA_SINK_H
