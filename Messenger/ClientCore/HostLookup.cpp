/*
 * Resolves host names on up to four detached threads, so that the caller's loop need not wait for
 * the resolver. Start queues a job under a ticket, and a Worker moves it to the done list with its
 * addresses. The owner collects it by polling TakeFinished, prompted by the wake event, or by
 * waiting in TakeWithin. One State under one lock connects them, and a result stays listed until
 * it is taken. An empty address list means the name was not found.
 */
#include "HostLookup.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "RanrotW.h"
#include "plat/clock.h"
#include "plat/ipc.h"
#include "plat/netpoll.h"

namespace host_lookup {

namespace {

// Lookups that wait on a slow resolver do not hold up the others beyond this many at once.
constexpr int kMaxThreads = 4;

struct Job {
    std::uint64_t ticket;
    std::string name;
};

struct Done {
    std::uint64_t ticket;
    std::vector<std::uint32_t> addresses;
};

// Never destroyed: a lookup thread may still be waiting on the resolver when the process ends.
struct State {
    std::mutex lock;
    std::condition_variable finished;
    std::deque<Job> pending;
    std::deque<Done> done;
    std::atomic<bool> anyDone{false};  // read without the lock on every turn of the core's loop
    int threads = 0;
    std::uint64_t nextTicket = 1;
    plat::Event* wake = nullptr;
    Resolver resolver;
};

State& Shared() {
    static State* state = new State;
    return *state;
}

void Worker() {
    State& s = Shared();
    std::unique_lock<std::mutex> g(s.lock);
    while (!s.pending.empty()) {
        Job job = std::move(s.pending.front());
        s.pending.pop_front();
        Resolver resolver = s.resolver;
        // Resolving without the lock keeps a slow name from stalling the other workers and the
        // callers. The resolver was copied beforehand, so a replacement applies only to jobs taken
        // later.
        g.unlock();
        int error = 0;
        std::vector<std::uint32_t> addresses =
            resolver ? resolver(job.name, error) : plat::ResolveIpv4(job.name, error);
        g.lock();
        s.done.push_back(Done{job.ticket, std::move(addresses)});
        s.anyDone = true;
        s.finished.notify_all();
        if (s.wake) s.wake->Set();
    }
    --s.threads;
}

}  // namespace

bool IsDotted(const char* text, std::uint32_t& out) { return plat::ParseDottedIpv4(text ? text : "", out); }

bool IsHostName(const char* text) {
    const std::size_t length = text ? std::strlen(text) : 0;
    if (length == 0 || length > 253) return false;
    std::size_t label = 0;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // A dot must follow a non-empty label: "a..b" fails at the second dot, while one dot at
        // the end of a name passes. Dotted numbers pass as well, so only IsDotted tells them
        // apart.
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed || ++label > 63) return false;
    }
    return true;
}

namespace {

// The pick's random numbers: a generator seeded at first use, or the test's own numbers.
struct PickSource {
    std::mutex lock;
    RanrotW generator{plat::TickCount()};
    std::function<std::uint32_t()> replaced;
};

PickSource& Picks() {
    static PickSource* source = new PickSource;
    return *source;
}

}  // namespace

std::string PickDotted(const std::vector<std::uint32_t>& addresses) {
    // At most the first 100 addresses, and none from a zero address on.
    constexpr std::size_t kMaxAddresses = 100;
    std::size_t count = 0;
    while (count < addresses.size() && count < kMaxAddresses && addresses[count] != 0) ++count;
    std::uint32_t a = 0;
    if (count > 0) {
        PickSource& s = Picks();
        std::lock_guard<std::mutex> g(s.lock);
        // With three usable addresses a random 7 picks index 7 % 3 = 1. A replaced source runs
        // under this lock, so it must not call PickDotted itself.
        const std::uint32_t r = s.replaced ? s.replaced() : static_cast<std::uint32_t>(s.generator.Next());
        a = addresses[r % count];
    }
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return text;
}

std::uint64_t Start(const std::string& name) {
    State& s = Shared();
    std::lock_guard<std::mutex> g(s.lock);
    const std::uint64_t ticket = s.nextTicket++;
    s.pending.push_back(Job{ticket, name});
    if (s.threads < kMaxThreads) {
        try {
            // The new thread first waits for the lock held here, so it cannot lower the count
            // before it is raised. On failure, this job is still the last one pending.
            std::thread(Worker).detach();
            ++s.threads;
        } catch (const std::system_error&) {
            // No thread for it: the name counts as not found, and the owner hears so.
            s.pending.pop_back();
            s.done.push_back(Done{ticket, {}});
            s.anyDone = true;
            if (s.wake) s.wake->Set();
        }
    }
    return ticket;
}

void SetWakeEvent(plat::Event* wake) {
    State& s = Shared();
    std::lock_guard<std::mutex> g(s.lock);
    // The event is set only under this same lock, so once this returns the previous one is no
    // longer used here.
    s.wake = wake;
}

bool TakeWithin(std::uint64_t ticket, std::uint32_t ms, std::vector<std::uint32_t>& addresses) {
    State& s = Shared();
    std::unique_lock<std::mutex> g(s.lock);
    auto mine = [&] {
        for (auto it = s.done.begin(); it != s.done.end(); ++it)
            if (it->ticket == ticket) return it;
        return s.done.end();
    };
    auto it = s.done.end();
    // The list can change while the wait has released the lock, so each wake-up searches anew.
    // After a timeout the ticket stays valid and can be asked for again.
    s.finished.wait_for(g, std::chrono::milliseconds(ms), [&] { return (it = mine()) != s.done.end(); });
    if (it == s.done.end()) return false;
    addresses = std::move(it->addresses);
    s.done.erase(it);
    s.anyDone = !s.done.empty();
    return true;
}

bool TakeFinished(std::uint64_t& ticket, std::vector<std::uint32_t>& addresses) {
    State& s = Shared();
    if (!s.anyDone.load()) return false;
    std::lock_guard<std::mutex> g(s.lock);
    // The flag was read without the lock, and another caller may have taken the last result since.
    if (s.done.empty()) return false;
    ticket = s.done.front().ticket;
    addresses = std::move(s.done.front().addresses);
    s.done.pop_front();
    s.anyDone = !s.done.empty();
    return true;
}

void SetPickSource(std::function<std::uint32_t()> next) {
    PickSource& s = Picks();
    std::lock_guard<std::mutex> g(s.lock);
    // An empty function brings the built-in generator back.
    s.replaced = std::move(next);
}

void SetResolver(Resolver resolver) {
    State& s = Shared();
    std::lock_guard<std::mutex> g(s.lock);
    s.resolver = std::move(resolver);
}

}  // namespace host_lookup
