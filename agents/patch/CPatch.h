// The single patch object behind the RUV exports: runs one patch run at a time on a worker
// thread, reports progress, keeps the last error and posts the end notice.
#pragma once

#include "NamedMutex.h"
#include "RUV.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace plat {
class HttpSession;
struct FreeSpaceResult;
}  // namespace plat

class CPatchAction;
class CPatchScript;
class Error;

static_assert(sizeof(RUVProgressInfo) == 20);

class CPatch {
public:
    enum State { kRunning = 0, kFailed = 1, kIdle = 2 };
    // End notice codes (first message parameter).
    static constexpr int kNoticeFailed = 0;
    static constexpr int kNoticeSucceeded = 1;
    static constexpr int kNoticeRestart = 99;

    static constexpr char kPatchMutexName[] = "Talvera.PatchMutex";
    static constexpr char kSingleInstanceName[] = "Talvera.SingleInstance";
    static constexpr std::uint32_t kSingleInstanceWaitMs = 5000;

    // The working directory starts as the process's current directory.
    CPatch();
    ~CPatch();
    CPatch(const CPatch&) = delete;
    CPatch& operator=(const CPatch&) = delete;

    void RegisterCallback(std::uint32_t window, std::uint32_t message);
    void SetWorkingDirectory(const std::string& path);
    std::string WorkingDirectory() const;
    bool StartPatch();
    void StopPatch();
    void GetProgressInfo(RUVProgressInfo& info);
    // Copies the last error, cut to 1023 characters; returns its length + 1.
    int GetLastError(char* buffer);
    std::string LastErrorText() const;
    int GetState() const;

    // A path of the run: a name relative to the working directory ("\\" or "/" separated), found
    // case-insensitively where the exact name is missing. Names that leave the working directory
    // (absolute, drive, "..", symbolic links pointing out) are refused with a Win32Error.
    std::string GetFullPath(const std::string& path) const;

    // Used by the procedure and the actions on the worker thread.
    void SetLastError(const Error& error);
    // Makes `script` the run's script that the progress shows (destroying the one before).
    CPatchScript* SetScript(std::unique_ptr<CPatchScript> script);
    void SetCurrentAction(std::size_t index, CPatchAction* action);
    void PostNotice(int code);
    CNamedMutex* PatchMutex() { return m_pPatchMutex.get(); }
    plat::HttpSession& InternetSession();
    void ResetInternetSession();
    plat::FreeSpaceResult FreeSpace(const std::string& path) const;

    // Runs the procedure on the calling thread as the worker does (locks, notices, state).
    void RunOnce();

    // Tests replace the free-space measurement.
    std::function<plat::FreeSpaceResult(const std::string&)> m_fnFreeSpace;

    struct NamedLockGuard {
        explicit NamedLockGuard(CNamedMutex* m) : mutex(m) {
            if (mutex) mutex->Lock(CNamedMutex::kInfinite);
        }
        ~NamedLockGuard() {
            if (mutex) mutex->Unlock();
        }
        NamedLockGuard(const NamedLockGuard&) = delete;
        NamedLockGuard& operator=(const NamedLockGuard&) = delete;
        CNamedMutex* mutex;
    };

private:
    void WorkerMain();

    std::unique_ptr<CPatchScript> m_pScript;  // the script the progress shows
    std::size_t m_nCurrentIndex = 0;
    int m_nState = kIdle;
    bool m_bWorkerActive = false;
    bool m_bRestartPosted = false;
    std::uint32_t m_hCallbackWindow = 0;
    std::uint32_t m_nCallbackMessage = 0;
    std::string m_sWorkingDirectory;
    std::string m_sLastError;
    CPatchAction* m_pCurrentAction = nullptr;
    mutable std::mutex m_lock;
    std::unique_ptr<CNamedMutex> m_pPatchMutex;
    std::unique_ptr<plat::HttpSession> m_pSession;
};

// The one patch object of the process (RUVInitilize creates it).
CPatch* GetPatchObject();
CPatch* CreatePatchObject();
