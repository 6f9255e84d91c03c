// The game client's worker thread: created suspended, started by Resume once the derived object
// is complete, asked to end by Stop.
#pragma once

#include <cstdint>
#include <memory>

#include "Common/CObject.h"

class CThread : public CObject {
public:
    // Creates the thread, suspended. A failed creation raises nothing: the thread handle is then
    // null and Resume and Stop do nothing.
    explicit CThread(bool fAutoDelete);
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    // Neither stops the thread nor waits for it.
    ~CThread() override;

    // Lets a suspended thread run. Returns the previous suspend count (1 the first time, then 0),
    // or 0xFFFFFFFF when there is no thread.
    std::uint32_t Resume();

    // Sets the stop flag, lets the thread run (a thread that was never resumed then runs Run,
    // which sees the flag), waits until the thread has ended and releases it. Safe while an
    // auto-deleting thread deletes its object: after its first step Stop touches nothing of the
    // object.
    virtual void Stop();

    bool HasThread() const;
    std::uint32_t GetThreadId() const { return m_nThreadId; }
    bool IsAutoDelete() const { return m_fAutoDelete; }

protected:
    // The thread's work; its result is the thread's exit code. Loops test IsStopRequested().
    virtual std::uint32_t Run() = 0;

    bool IsStopRequested() const;

private:
    struct Control;
    static void ThreadMain(std::shared_ptr<Control> control);

    std::shared_ptr<Control> m_pControl;  // shared with the thread; outlives an auto-deleted object
    std::uint32_t m_nThreadId = 0;
    bool m_fAutoDelete;
};
