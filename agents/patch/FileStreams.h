// File-backed inputs and outputs for the actions that stream data (Update, Extract, Check).
#pragma once

#include "DeltaDecoder.h"

#include <plat/fsops.h>

#include <string>
#include <vector>

// Lets the delta decoder work on files: one class answers reads at any offset, the other gathers
// output in memory and passes it on in large writes. A caller opens or creates the file first and
// must end output with Close or Flush, since a partly filled buffer reaches the file no other way.
// Failures show as false, and LastError then gives the number.
class FileDeltaInput : public DeltaInput {
public:
    // 0 or errno.
    int Open(const std::string& path) {
        int e = m_file.Open(path, plat::RandomAccessFile::Mode::Read);
        if (!e) m_nSize = m_file.Size().value_or(0);
        return e;
    }
    std::uint64_t Size() const override { return m_nSize; }
    bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t length) override {
        // Fewer bytes than asked for count as a failure, even if some arrived.
        std::int64_t n = m_file.ReadAt(offset, std::span<std::uint8_t>(out, length));
        return n == static_cast<std::int64_t>(length);
    }
    int LastError() const { return m_file.LastError(); }

private:
    plat::RandomAccessFile m_file;
    std::uint64_t m_nSize = 0;
};

// Collects writes into large blocks before they reach the file.
class BufferedFileOutput : public DeltaOutput {
public:
    explicit BufferedFileOutput(std::size_t bufferSize = 1 << 20) { m_buf.reserve(bufferSize); }
    int Create(const std::string& path) { return m_file.Open(path, plat::RandomAccessFile::Mode::CreateTruncate); }
    bool Write(const std::uint8_t* data, std::size_t length) override {
        if (m_nError) return false;
        // With a capacity of 1,048,576, 1,000,000 bytes held and 100,000 arriving do not fit, so
        // the buffer is flushed first and never has to grow.
        if (m_buf.size() + length > m_buf.capacity()) {
            if (!Flush()) return false;
            if (length >= m_buf.capacity()) {
                m_nError = m_file.Write(std::span<const std::uint8_t>(data, length));
                return m_nError == 0;
            }
        }
        m_buf.insert(m_buf.end(), data, data + length);
        return true;
    }
    bool Flush() {
        if (m_nError) return false;
        if (!m_buf.empty()) m_nError = m_file.Write(m_buf);
        // Also emptied after a failed write; m_nError then makes later writes fail at once.
        m_buf.clear();
        return m_nError == 0;
    }
    // Flushes and closes; 0 or errno.
    int Close() {
        Flush();
        m_file.Close();
        return m_nError;
    }
    int LastError() const { return m_nError ? m_nError : m_file.LastError(); }

private:
    plat::RandomAccessFile m_file;
    std::vector<std::uint8_t> m_buf;
    int m_nError = 0;
};
