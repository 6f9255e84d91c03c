/*
 * Runs a patch procedure on a detached worker thread while other threads ask for progress, state
 * and the last error. StartPatch claims the object and starts the worker; RunOnce takes the named
 * single-instance lock, carries out the procedure, posts the end notice and sets the final state.
 * The worker publishes its script and current action for GetProgressInfo under m_lock. That mutex
 * is not recursive, so code holding it must not call members that lock it again.
 */
#include "CPatch.h"

#include "CPatchAction.h"
#include "CPatchProcedure.h"
#include "CPatchScript.h"
#include "Errors.h"
#include "FileOps.h"

#include <plat/fsops.h>
#include <plat/msg.h>
#include <plat/http.h>

#include <cerrno>
#include <chrono>
#include <cstring>

CPatch::CPatch()
    : m_sWorkingDirectory(plat::AbsoluteDirectory(plat::CurrentDirectory())),
      m_pPatchMutex(std::make_unique<CNamedMutex>(kPatchMutexName)) {}

// The detached worker uses this object through its captured pointer, so destruction goes through
// the wait in StopPatch.
CPatch::~CPatch() { StopPatch(); }

void CPatch::RegisterCallback(std::uint32_t window, std::uint32_t message) {
    std::lock_guard lock(m_lock);
    m_hCallbackWindow = window;
    m_nCallbackMessage = message;
}

void CPatch::SetWorkingDirectory(const std::string& path) {
    std::lock_guard lock(m_lock);
    m_sWorkingDirectory = plat::AbsoluteDirectory(path);
}

std::string CPatch::WorkingDirectory() const {
    std::lock_guard lock(m_lock);
    return m_sWorkingDirectory;
}

std::string CPatch::GetFullPath(const std::string& path) const {
    auto full = plat::ConfinePath(WorkingDirectory(), path);
    if (!full) throw Win32Error(EACCES, StrPrintf("Path outside the installation refused: %s", path.c_str()));
    return *full;
}

bool CPatch::StartPatch() {
    {
        std::lock_guard lock(m_lock);
        // The state alone is not enough: RunOnce sets the final state before WorkerMain clears
        // m_bWorkerActive, and in that gap the old worker still runs.
        if (m_nState == kRunning || m_bWorkerActive) return false;
        m_pScript.reset();
        m_nCurrentIndex = 0;
        m_pCurrentAction = nullptr;
        // Claimed before the thread exists, so a second call arriving meanwhile returns false.
        m_nState = kRunning;
        m_bWorkerActive = true;
        m_bRestartPosted = false;
    }
    try {
        std::thread([this] { WorkerMain(); }).detach();
    } catch (...) {
        std::lock_guard lock(m_lock);
        // std::thread throws when no thread can be created; the claim is undone, or later starts
        // would be refused and StopPatch would keep waiting.
        m_bWorkerActive = false;
        m_nState = kFailed;
        return false;
    }
    return true;
}

void CPatch::WorkerMain() {
    RunOnce();
    std::lock_guard lock(m_lock);
    m_bWorkerActive = false;
}

void CPatch::RunOnce() {
    CNamedMutex single(kSingleInstanceName);
    if (!single.Lock(kSingleInstanceWaitMs)) {
        // No notice, as before; but the object must not stay "running" and refuse every
        // later start.
        Win32Error e(0, "Another patch run is active.");
        SetLastError(e);
        std::lock_guard lock(m_lock);
        m_nState = kFailed;
        return;
    }
    RunDeferredFileOperations();
    bool ok = false;
    try {
        CPatchProcedure(*this).Run();
        ok = true;
    } catch (Error&) {
        // The procedure stored the description as the last error.
    } catch (std::exception& ex) {
        // Exceptions outside the Error family were not recorded by the procedure, so their text is
        // stored here.
        Win32Error e(0, ex.what());
        SetLastError(e);
    }
    if (ok) {
        PostNotice(kNoticeSucceeded);
    } else {
        PostNotice(kNoticeFailed);
    }
    {
        std::lock_guard lock(m_lock);
        m_nState = ok ? kIdle : kFailed;
        // The script owns the action, so both go under one lock; GetProgressInfo cannot follow a
        // pointer to a destroyed action.
        m_pScript.reset();
        m_pCurrentAction = nullptr;
    }
    single.Unlock();
}

void CPatch::StopPatch() {
    for (;;) {
        NamedLockGuard guard(m_pPatchMutex.get());
        {
            std::lock_guard lock(m_lock);
            // A run that has started the updater never ends; there is nothing to wait for.
            if (!m_bWorkerActive || m_bRestartPosted) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void CPatch::GetProgressInfo(RUVProgressInfo& info) {
    std::lock_guard lock(m_lock);
    // Before the first run and after a successful one the record is 1, 1, 99, 0, 0; after a
    // failure the third number is 999.
    if (m_nState == kIdle) {
        info = {1, 1, 99, 0, 0};
        return;
    }
    if (m_nState == kFailed) {
        info = {1, 1, 999, 0, 0};
        return;
    }
    info = {0, 0, 0, 0, 0};
    if (m_pScript && m_pCurrentAction && m_nCurrentIndex < m_pScript->GetCount()) {
        std::int32_t total = 0, done = 0;
        m_pCurrentAction->GetProgress(total, done);
        info.nActionCount = static_cast<std::int32_t>(m_pScript->GetCount());
        // Counted from 1: index 0 of a five-action script is reported as action 1 of 5.
        info.nCurrentAction = static_cast<std::int32_t>(m_nCurrentIndex + 1);
        info.nKind = m_pCurrentAction->Kind();
        info.nTotal = total;
        info.nDone = done;
    }
}

int CPatch::GetLastError(char* buffer) {
    std::string text;
    {
        std::lock_guard lock(m_lock);
        // With the terminator the copy takes at most 1024 bytes, which the buffer must hold. An
        // empty text returns 1 and still writes the terminator; a null buffer also returns 1.
        text = m_sLastError.substr(0, 1023);
    }
    if (!buffer) return 1;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size()) + 1;
}

std::string CPatch::LastErrorText() const {
    std::lock_guard lock(m_lock);
    return m_sLastError;
}

int CPatch::GetState() const {
    std::lock_guard lock(m_lock);
    return m_nState;
}

void CPatch::SetLastError(const Error& error) {
    std::string text = error.DescribeText();
    std::lock_guard lock(m_lock);
    m_sLastError = text;
}

CPatchScript* CPatch::SetScript(std::unique_ptr<CPatchScript> script) {
    std::lock_guard lock(m_lock);
    // Cleared along with the old script, which owned the action; the caller names the new one with
    // SetCurrentAction afterwards.
    m_pCurrentAction = nullptr;
    m_nCurrentIndex = 0;
    m_pScript = std::move(script);
    return m_pScript.get();
}

void CPatch::SetCurrentAction(std::size_t index, CPatchAction* action) {
    std::lock_guard lock(m_lock);
    m_nCurrentIndex = index;
    m_pCurrentAction = action;
}

void CPatch::PostNotice(int code) {
    std::uint32_t window, message;
    {
        std::lock_guard lock(m_lock);
        window = m_hCallbackWindow;
        message = m_nCallbackMessage;
        // Set before the message goes out, so StopPatch no longer waits for this run once the
        // window hears of the restart.
        if (code == kNoticeRestart) m_bRestartPosted = true;
    }
    if (window != 0) plat::PostMessage(window, message, static_cast<plat::WParam>(code), 0);
}

plat::HttpSession& CPatch::InternetSession() {
    if (!m_pSession) m_pSession = std::make_unique<plat::HttpSession>();
    return *m_pSession;
}

void CPatch::ResetInternetSession() { m_pSession.reset(); }

plat::FreeSpaceResult CPatch::FreeSpace(const std::string& path) const {
    if (m_fnFreeSpace) return m_fnFreeSpace(path);
    return plat::FreeDiskSpace(path);
}

namespace {
std::mutex g_patchGuard;
CPatch* g_pPatch = nullptr;
}  // namespace

CPatch* GetPatchObject() {
    std::lock_guard lock(g_patchGuard);
    return g_pPatch;
}

CPatch* CreatePatchObject() {
    // The same lock as in GetPatchObject, so simultaneous first calls create one object; until
    // then GetPatchObject returns null.
    std::lock_guard lock(g_patchGuard);
    // Never destroyed: a run may still be going when the host unloads or exits.
    if (!g_pPatch) g_pPatch = new CPatch();
    return g_pPatch;
}
