// HostLookup: host names of the core's connections are looked up off the core thread. A lookup
// may wait seconds on an unreachable resolver; the core thread must keep answering requests and
// serving its sockets meanwhile. A lookup runs on a thread of its own; when it is done the core's
// wake event is set and the core thread collects the answer by its ticket. An answer whose owner
// has moved on (a new connect, a destroyed socket) finds no ticket holder and is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat {
class Event;
}

namespace host_lookup {

// Addresses in host order; empty on failure (error set).
using Resolver = std::function<std::vector<std::uint32_t>(const std::string& name, int& error)>;

// True for a dotted IPv4 address (out: host order).
bool IsDotted(const char* text, std::uint32_t& out);
// True for text a resolver could know as a host name: letters, digits, '-' and '_' in dot-separated
// labels of 1-63 characters, 253 characters at most. Anything else fails at once, never asked.
bool IsHostName(const char* text);
// "a.b.c.d" of one of the addresses (host order), chosen at random, as a name's answer is used:
// among the first 100 of them, up to the first zero address.
std::string PickDotted(const std::vector<std::uint32_t>& addresses);
// Replaces the random numbers of PickDotted (tests); an empty function restores the generator.
void SetPickSource(std::function<std::uint32_t()> next);

// Starts looking `name` up; the wake event is set when it is done. A ticket, never 0.
std::uint64_t Start(const std::string& name);
// The event to set when a lookup is done (the core's loop event), nullptr while none.
void SetWakeEvent(plat::Event* wake);
// Waits up to `ms` for the lookup of `ticket` and takes its answer (true); false when it is still
// going on, and its answer then comes through TakeFinished as any other.
bool TakeWithin(std::uint64_t ticket, std::uint32_t ms, std::vector<std::uint32_t>& addresses);
// One finished lookup: its ticket and addresses (empty: the name is not known). False when none.
bool TakeFinished(std::uint64_t& ticket, std::vector<std::uint32_t>& addresses);
// Replaces the system's resolver (tests, fuzzing); an empty function restores it.
void SetResolver(Resolver resolver);

}  // namespace host_lookup
