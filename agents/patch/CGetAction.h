// Get (kind 11): downloads a file from the chosen update server and checks its size and CRC-16.
// States: new, 10 downloaded, 20 wrong (deleted and fetched again), done.
#pragma once

#include "CPatchAction.h"

class CGetAction : public CPatchAction {
public:
    static constexpr int kStateDownloaded = 10;
    static constexpr int kStateWrong = 20;
    static constexpr std::int64_t kUnknownSize = -1;
    static constexpr std::uint32_t kUnknownCrc = 0xFFFFFFFFu;

    CGetAction() = default;
    // An action of the procedure itself (not saved to the script file).
    CGetAction(const std::string& remotePath, const std::string& localPath, std::int64_t size, std::uint32_t crc,
               bool saveScript);

    bool Parse(const std::string& line) override;
    void Format(std::string& out) const override;
    std::int64_t Weight() const override;
    void SpaceNeed(std::int64_t& lasting, std::int64_t& peak) const override;
    void Execute(CPatchInfo* info, CPatchScript* script) override;
    int Kind() const override { return kActionGet; }
    void ErrorText(std::string& out) const override;

    const std::string& RemotePath() const { return m_sRemotePath; }
    const std::string& LocalPath() const { return m_sLocalPath; }
    std::int64_t Size() const { return m_nSize; }
    std::uint32_t Crc() const { return m_nCrc; }

    // The URL of a remote path on a server: base "/" path, then "//" -> "/" and ":/" -> "://".
    static std::string MakeUrl(const std::string& server, const std::string& remotePath);

private:
    // False when the download could not be started at all.
    bool Download(CPatchInfo* info, CPatchScript* script, const std::string& localPath);
    bool CrcMatches(const std::string& localPath) const;

    std::string m_sRemotePath;
    std::string m_sLocalPath;
    std::int64_t m_nSize = kUnknownSize;
    std::uint32_t m_nCrc = kUnknownCrc;
    std::int64_t m_nBytesDone = 0;
};
