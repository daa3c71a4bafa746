#ifndef TIM_OUTPUT_H
#define TIM_OUTPUT_H

// One output for the header writers, with two destinations: a disk file, or an entry of the
// BinFile.bin container (gBinFile) named by the path the file would have. Writers call Write, Seek
// and Size without caring which one they have.
//
// A disk file is written through CReplacementFile and put in place by Finish, so a failed build leaves
// no half-written file that looks good (a link at the path is refused); an output destroyed or
// Discarded without Finish removes its temporary file. A container entry has no such
// protection: its bytes stay in the container as written.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "ReplacementFile.h"

class CTimOutput
{
public:
    virtual ~CTimOutput() {}

    // Writes at the current position (then just after the bytes written). False on any error.
    virtual bool Write(const void* data, size_t length) = 0;
    // Positions the next write at an offset from the start, or at the end.
    virtual bool Seek(uint64_t offset) = 0;
    virtual bool SeekEnd() = 0;
    // Current length in bytes (of an entry written again: the bytes written through this output).
    virtual uint64_t Size() = 0;
    // Reads length bytes at offset; the write position is kept. False when fewer are there.
    virtual bool Read(uint64_t offset, void* data, size_t length) = 0;
    // Completes the output: a disk file is flushed, closed and renamed into place. False (with a
    // message) when that fails; the output is then discarded.
    virtual bool Finish() = 0;
    // Abandons the output (a disk file's temporary file is removed; a container entry stays).
    virtual void Discard() = 0;

    virtual bool IsContainerEntry() const = 0;
    // errno of the call that made the last Write, Seek or Finish fail (or the open); 0 when none did.
    virtual int ErrorNumber() const = 0;
    // The file a failure is in: Shown() for a disk file, the container for an entry.
    virtual std::string FailedFile() const { return Shown(); }
    const std::string& Path() const { return m_sPath; }
    // The name a failure message gives: the user's file when Path() is a temporary of it.
    void ShowAs(const std::string& sShown) { m_sShown = sShown; }
    const std::string& Shown() const { return m_sShown.empty() ? m_sPath : m_sShown; }

protected:
    std::string m_sPath;
    std::string m_sShown;
};

class CFileOutput : public CTimOutput
{
public:
    // Creates the temporary file beside sPath. Check IsOpen; on failure OpenErrno tells why (ELOOP for
    // a link at sPath, after a message naming it).
    explicit CFileOutput(const std::string& sPath);
    ~CFileOutput() override;
    CFileOutput(const CFileOutput&) = delete;
    CFileOutput& operator=(const CFileOutput&) = delete;

    bool IsOpen() const { return m_File.Stream() != nullptr; }
    int OpenErrno() const { return m_nOpenErrno; }

    bool Write(const void* data, size_t length) override;
    bool Seek(uint64_t offset) override;
    bool SeekEnd() override;
    uint64_t Size() override;
    bool Read(uint64_t offset, void* data, size_t length) override;
    bool Finish() override;
    void Discard() override;
    bool IsContainerEntry() const override { return false; }
    int ErrorNumber() const override { return m_nError != 0 ? m_nError : m_File.ErrorNumber(); }

private:
    CReplacementFile m_File;
    int m_nOpenErrno;
    int m_nError;  // a failed write's or seek's errno (the file class records those of its other calls)
    bool m_bFailed;
};

class CBinFileEntryOutput : public CTimOutput
{
public:
    // Creates the entry when it does not exist (empty), reopens the container ("rb+"), and starts
    // writing at the entry's start. An existing entry is written again from its start; Finish fails
    // when it held more bytes than were written again (the container cannot shorten an entry). fillBytes > 0 fills the entry's space with that many 0xFF bytes
    // first (a header whose entry must keep room while other entries follow). Check IsOpen.
    explicit CBinFileEntryOutput(const std::string& sEntryName, uint32_t fillBytes = 0);

    bool IsOpen() const { return m_bOpen; }

    bool Write(const void* data, size_t length) override;
    bool Seek(uint64_t offset) override;
    bool SeekEnd() override;
    uint64_t Size() override;
    bool Read(uint64_t offset, void* data, size_t length) override;
    bool Finish() override;
    void Discard() override {}
    bool IsContainerEntry() const override { return true; }
    int ErrorNumber() const override;
    std::string FailedFile() const override;

private:
    bool m_bOpen;
    uint64_t m_ullPosition;
    uint64_t m_ullWritten;   // highest offset written through this output
};

// A readable image: a disk file or a container entry, read sequentially from its start.
class CImageSource
{
public:
    virtual ~CImageSource() {}
    virtual uint64_t Size() const = 0;
    // Reads up to length bytes at the current position; returns the bytes read (0 at the end).
    // A read error sets Failed.
    virtual size_t Read(void* data, size_t length) = 0;
    virtual bool Rewind() = 0;
    virtual bool Failed() const = 0;
};

// Reading of an open stdio stream; the derived source says its size and whether it closes the stream.
class CStreamSource : public CImageSource
{
public:
    explicit CStreamSource(FILE* pFile) : m_pFile(pFile), m_bFailed(false) {}
    size_t Read(void* data, size_t length) override;
    bool Rewind() override;
    bool Failed() const override { return m_bFailed; }

protected:
    FILE* m_pFile;

private:
    bool m_bFailed;
};

// Opens a disk file for reading; null when it cannot be opened (errno tells why).
std::unique_ptr<CImageSource> OpenFileSource(const std::string& sPath);
// Opens a container entry for reading; null for an unknown entry or a container that cannot be opened.
std::unique_ptr<CImageSource> OpenEntrySource(const std::string& sEntryName);

#endif  // TIM_OUTPUT_H
