#include "Common/CThread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "Common/CException.h"
#include "plat/thread.h"

namespace {
constexpr std::uint32_t kNoThread = 0xFFFFFFFF;
}

// What the thread and its creator share. It lives as long as either of them needs it, so Stop
// and the thread's own end never depend on the CThread object still existing.
struct CThread::Control {
    std::mutex mutex;  // guards the start gate
    std::condition_variable cv;
    std::mutex joinMutex;  // one joiner at a time
    std::uint32_t nSuspendCount = 1;
    bool fStarted = false;  // the thread has published its id
    std::uint32_t nThreadId = 0;
    std::uint32_t nExitCode = 0;
    std::atomic<bool> fStop{false};
    CThread* pObject = nullptr;
    std::thread thread;

    ~Control() {
        if (!thread.joinable()) return;
        // The thread itself may drop the last reference as it ends.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }

    std::uint32_t Resume() {
        std::lock_guard<std::mutex> guard(mutex);
        const std::uint32_t previous = nSuspendCount;
        if (nSuspendCount > 0 && --nSuspendCount == 0) cv.notify_all();
        return previous;
    }
};

CThread::CThread(bool fAutoDelete) : m_fAutoDelete(fAutoDelete) {
    auto control = std::make_shared<Control>();
    control->pObject = this;
    try {
        control->thread = std::thread(&CThread::ThreadMain, control);
    } catch (const std::system_error&) {
        return;  // no thread: Resume and Stop do nothing
    }
    std::unique_lock<std::mutex> lock(control->mutex);
    control->cv.wait(lock, [&] { return control->fStarted; });
    m_nThreadId = control->nThreadId;
    lock.unlock();
    m_pControl = std::move(control);
}

CThread::~CThread() = default;

bool CThread::HasThread() const { return m_pControl != nullptr; }

std::uint32_t CThread::Resume() {
    if (!m_pControl) return kNoThread;
    return m_pControl->Resume();
}

void CThread::Stop() {
    // The only read of the object: an auto-deleting thread may free it from here on.
    std::shared_ptr<Control> control = m_pControl;
    if (!control) return;
    control->fStop.store(true, std::memory_order_release);
    control->Resume();
    std::lock_guard<std::mutex> guard(control->joinMutex);
    if (control->thread.joinable() && control->thread.get_id() != std::this_thread::get_id())
        control->thread.join();
}

bool CThread::IsStopRequested() const {
    return m_pControl && m_pControl->fStop.load(std::memory_order_acquire);
}

void CThread::ThreadMain(std::shared_ptr<Control> control) {
    CThread* pObject = nullptr;
    {
        std::unique_lock<std::mutex> lock(control->mutex);
        control->nThreadId = plat::CurrentThreadId();
        control->fStarted = true;
        control->cv.notify_all();
        control->cv.wait(lock, [&] { return control->nSuspendCount == 0; });
        pObject = control->pObject;
    }
    // Processor faults are signals here and belong to the crash layer; what can be caught at the
    // top of the thread is the system's own exception family.
    try {
        control->nExitCode = pObject->Run();
    } catch (const CException& e) {
        e.Terminate();
    }
    if (pObject->m_fAutoDelete) delete pObject;
}
