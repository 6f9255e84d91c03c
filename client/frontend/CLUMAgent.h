// The game client's driver of the download agent (libLUM.so): owns the agent's life, keeps the
// queue of pack requests, hands them to the agent one at a time, turns a downloaded container
// "<name>.pak" into "<name>.idx" and "<name>.idd" and reports every result to its owner window.
//
// Messages:
//   0x848  agent -> owner window   wParam job id, lParam 0 done / 1 failed or cancelled; the owner
//                                  hands it to OnAgentMessage.
//   0x847  driver -> owner window  sent (not posted): wParam points to the LUMRequest, lParam 1
//                                  when the pack is ready, 0 when it was not obtained. The record
//                                  lives only for the call.
//
// Container "<name>.pak", little-endian:
//   0   8   "PACK0001", no terminator
//   8   4   C1, compressed size of the index part
//   12  4   O1, size of "<name>.idx"
//   16  C1  the index file, zlib stream (the form of zlib's compress)
//   +0  4   C2, compressed size of the data part
//   +4  4   O2, size of "<name>.idd"
//   +8  C2  the data file, zlib stream
//
// Main thread only; the lock is recursive because the owner's answer to 0x847 may call
// RequestFile again while the driver still holds it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Common/TSingleton.h"

// One request of the driver.
struct LUMRequest {
    std::uint32_t dwKind = 0;  // 1: a pack
    std::string strName;       // the pack name, without extension ("Shop\\ball_0001_a_1")
    std::uint32_t dwForce = 0;
};

// The agent's exports that the driver calls.
struct LUMExports {
    int (*Initialize)(int nApplicationId, int nApplicationVersion);
    int (*AddServer)(const char* pszAddress);
    void (*RegisterCallbackMessage)(std::uint32_t hWnd, std::uint32_t uMessage);
    int (*Start)();
    int (*RequestFile)(const char* pszName, int nPriority);
    int (*Terminate)();
};

class CLUMAgent : public TSingleton<CLUMAgent> {
public:
    static constexpr std::uint32_t kMsgAgentResult = 0x848;
    static constexpr std::uint32_t kMsgRequestDone = 0x847;
    static constexpr std::uint32_t kKindPack = 1;
    static constexpr int kApplicationId = 90;
    static constexpr int kApplicationVersion = 1;
    static constexpr const char* kLibraryName = "libLUM.so";

    // Loads the agent library beside the program (once per process); empty when it is usable,
    // else why not.
    static std::string CheckLibrary();

    // A part of a container may announce at most this many bytes, and never more than zlib can
    // make of its compressed bytes; a damaged header allocates nothing beyond that.
    static constexpr std::uint32_t kMaxPartSize = 256u * 1024 * 1024;
    static constexpr std::uint64_t kMaxInflateRatio = 1032;

    // A pack that failed is fetched again at most this often in one run, each attempt waiting
    // twice as long as the one before (from kRetryDelayMs).
    static constexpr int kMaxAttempts = 4;
    static constexpr std::uint32_t kRetryDelayMs = 2000;

    CLUMAgent(int nApplicationId, int nApplicationVersion);
    ~CLUMAgent() override;
    CLUMAgent(const CLUMAgent&) = delete;
    CLUMAgent& operator=(const CLUMAgent&) = delete;

    static CLUMAgent* Instance() { return GetInstance(); }

    // The exports the next driver uses. By default they come from libLUM.so in the program's own
    // folder; a host or a test may set others (null puts the default back).
    static void UseExports(const LUMExports* pExports);

    // An IPv4 address, first octet in the high byte; the agent's result.
    int AddServer(std::uint32_t dwAddress);
    // 0 when an owner window is already set, else registers it and starts the agent: 1.
    int Start(std::uint32_t hWnd);
    // 0 when no owner window is set or the name is refused (nothing happens), else 1.
    int RequestFile(const std::string& strName, int fForce);
    // The owner window's message 0x848.
    void OnAgentMessage(int nJobId, int nResult);

    bool IsStarted() const { return m_hOwner != 0; }
    bool IsBusy() const { return m_fBusy != 0; }
    int GetJobId() const { return m_nJobId; }

    // True when "<name>.pak" opens and begins with the magic; gives O1 and O2.
    static bool ReadPackHeader(const std::string& strName, std::uint32_t& dwIndexSize, std::uint32_t& dwDataSize);
    // Writes "<name>.idx" and "<name>.idd" from "<name>.pak" (which stays); true on success.
    static bool UnpackPack(const std::string& strName);
    // A name that can only reach files below the working folder: not empty, no leading
    // separator, no drive or other colon, no ".." component.
    static bool IsAcceptableName(const std::string& strName);

private:
    struct Entry {
        LUMRequest request;
        std::uint32_t dwNotBefore = 0;  // tick count; meaningful with fWait
        bool fWait = false;
    };
    struct Failures {
        int nCount = 0;
        std::uint32_t dwRetryAt = 0;
    };

    void Queue(const LUMRequest& request);
    void StartNext();
    void Report(LUMRequest request, bool fReady);
    void NoteOutcome(const std::string& strName, bool fReady);
    void OnPump();

    const LUMExports* m_pExports = nullptr;
    std::vector<Entry> m_vecQueue;
    LUMRequest m_current;
    int m_nJobId = 0;
    int m_fBusy = 0;
    std::uint32_t m_hOwner = 0;
    int m_nPumpHook = 0;
    std::map<std::string, Failures> m_mapFailures;  // by lower-case name
    mutable std::recursive_mutex m_lock;
};

// The size of a file; 0 when it cannot be opened.
std::uint64_t GetFileSizeOf(const std::string& strFile);
