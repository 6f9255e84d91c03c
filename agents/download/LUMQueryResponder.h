// The agent's server side, run by the responder thread: answers other agents' WhoHas queries
// for files this installation holds and serves such files to one client at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "LUMPacket.h"

namespace lum {

class LUMAgent;
class LUMStream;
class LUMDatagram;

class LUMQueryResponder {
public:
    explicit LUMQueryResponder(LUMAgent& agent);
    ~LUMQueryResponder();
    LUMQueryResponder(const LUMQueryResponder&) = delete;
    LUMQueryResponder& operator=(const LUMQueryResponder&) = delete;

    // Opens the multicast listener, the reply socket and the stream listener; false (with
    // everything closed again) when one of them cannot be had.
    bool SetUp();
    // One wait of at most the configured time for a query, a connection or a client's packet,
    // and the handling of what arrived.
    void Serve();

    // A file this responder may hand out: a name inside the installation folder (no drive,
    // no leading separator, no "..", no wildcard) that is a regular file there, also after
    // following symbolic links. Empty when not.
    static std::string ServablePath(std::string_view name);

private:
    struct CacheEntry {
        std::string strName;
        std::uint32_t dwSize = 0;
        std::uint32_t dwCrc = 0;
    };

    // One datagram read (answered, or dropped while a client is served); false when none waited.
    bool HandleQuery();
    void HandleAccept();
    void HandleClient();
    // False when the service has ended.
    bool HandleClientPacket();
    void EndService();
    // Reads the chunk at offset and builds its FileData into packet; false when the file
    // cannot be read there. got: the bytes read.
    bool BuildChunk(std::uint32_t offset, LUMPacket& packet, std::size_t& got);
    // The chunk after the one just sent, read and encoded while its request travels.
    void PrepareNext(std::uint32_t offset);
    void Refuse(const std::string& name);
    const CacheEntry& Lookup(const std::string& name, const std::string& path);
    void CloseAll();

    LUMAgent& m_agent;
    std::unique_ptr<LUMDatagram> m_pListener;
    std::int32_t m_replySocket = -1;
    std::int32_t m_streamListener = -1;
    std::unique_ptr<LUMStream> m_pClient;
    bool m_fServing = false;
    bool m_fClientWaits = false;  // the client's receive blocks for at most the responder's wait
    std::FILE* m_pServed = nullptr;
    // The stream's buffer (the C library would ignore a size given without one).
    std::unique_ptr<char[]> m_servedBuffer;
    std::int64_t m_nServedPos = -1;  // -1 when not known
    std::vector<CacheEntry> m_cache;
    // The next FileData, ready to go when its request comes (offset -1: none).
    std::unique_ptr<LUMPacket> m_pAhead = std::make_unique<LUMPacket>();
    std::span<const std::uint8_t> m_aheadFrame;
    std::int64_t m_nAheadOffset = -1;
};

// The responder thread's body: set up, serve until the agent stops running, tear down. A
// responder that cannot be set up ends the thread; the agent goes on fetching.
void QRThread(LUMAgent& agent);

}  // namespace lum
