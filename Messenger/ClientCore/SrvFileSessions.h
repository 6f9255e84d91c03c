// File transfer sessions: SrvFileSendSession (type 2, the upload side) offers files and sends
// their data in 32 KB blocks, two in flight; SrvFileRecvSession (type 3, the download side)
// accepts offered files into its download directory, resuming a matching partial file.
#pragma once

#include <map>
#include <string>

#include "SrvSession.h"
#include "plat/fsops.h"

class SrvFileSendSession : public SrvSession {
public:
    static constexpr std::uint32_t kBlock = 32768;
    static constexpr std::size_t kMaxFiles = 128;
    enum : std::uint32_t { kOffered = 0, kSending = 1, kDone = 2, kCannotOpen = 100, kReadFailed = 101, kCancelled = 200 };

    SrvFileSendSession(std::uint32_t id, std::uint64_t peer, std::uint32_t key);
    ~SrvFileSendSession() override;

    void OnMessage(NetMessage* message) override;
    void ReportMembers() override;
    void Tick() override;

    std::uint32_t AddFile(const char* path);
    void SendFileAgain(std::uint32_t number);
    void CancelFile(std::uint32_t number);
    void RemoveFile(std::uint32_t number);
    void ReportEvents(bool force);

private:
    struct File {
        std::uint32_t number = 0;
        std::string path;
        char szName[256] = {};
        std::uint32_t state = kOffered;
        std::uint32_t sent = 0;
        std::uint32_t size = 0;
        std::uint64_t created = 0, written = 0;
        plat::RandomAccessFile file;
    };
    void Offer(File& f);
    bool SendBlock(File& f, std::uint32_t offset);
    void Fail(File& f, std::uint32_t state);
    bool Usable() const;

    std::uint32_t m_dwCounter = 0;
    std::map<std::uint32_t, File> m_Files;
    std::uint32_t m_dwLastReport = 0;
    bool m_bReportDue = false;
    char m_szRefusal[1024] = {};
};

class SrvFileRecvSession : public SrvSession {
public:
    static constexpr std::size_t kMaxFiles = 128;
    enum : std::uint32_t {
        kOffered = 3, kReceiving = 4, kDone = 5, kCannotCreate = 100, kWriteFailed = 102, kTooMany = 104,
        kCancelled = 200,
    };

    SrvFileRecvSession(std::uint32_t id, std::uint64_t peer, std::uint32_t key, const char* directory);
    ~SrvFileRecvSession() override;

    void OnMessage(NetMessage* message) override;
    void Tick() override;
    // Gives the files written since the last quiet moment the offered write time.
    void OnIdle() override;

    int SetDownloadDir(const char* path);
    void GetDownloadDir(char* out) const;
    void GetFile(std::uint32_t number);
    void CancelFile(std::uint32_t number);
    void RemoveFile(std::uint32_t number);
    void ReportEvents(bool force);

    // The part of an offered name that may become a file in the download directory: its last
    // component; empty when that is ".", "..", empty or holds a control character.
    static std::string SafeName(const char* offered);

private:
    struct File {
        std::uint32_t number = 0;
        char szName[256] = {};
        std::uint32_t state = kOffered;
        std::uint32_t done = 0;
        std::uint32_t size = 0;
        std::uint64_t created = 0, written = 0;
        plat::RandomAccessFile file;
        // Written since its write time was last set.
        bool timeDue = false;
    };
    void CloseFile(File& f);
    void SendControl(std::uint32_t number, std::uint32_t state);
    std::string PathOf(const File& f) const;

    char m_szDir[256] = {};
    std::map<std::uint32_t, File> m_Files;
    std::uint32_t m_dwLastReport = 0;
    bool m_bReportDue = false;
    char m_szRefusal[1024] = {};
};
