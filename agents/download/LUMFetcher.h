// Carries out one download job at a time on the agent thread, one bounded step after the
// other, so that the agent can cancel, stop or preempt the job between two steps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "LUMJob.h"
#include "LUMMessages.h"

namespace lum {

class LUMAgent;
class LUMStream;
class LUMDatagram;

class LUMFetcher {
public:
    explicit LUMFetcher(LUMAgent& agent);
    virtual ~LUMFetcher();
    LUMFetcher(const LUMFetcher&) = delete;
    LUMFetcher& operator=(const LUMFetcher&) = delete;

    // Registers with a file server; true when a registration is held.
    virtual bool RegisterWithServer();
    // One step of the job; true when the job has ended (state 0 or 1).
    virtual bool Step(LUMJob& job);
    // Back to state 2; the connection and the temporary file are closed.
    virtual void Abort(LUMJob& job);

protected:
    // Connection to a file server, picked at random from the agent's list unless one is
    // remembered; false when none accepts.
    bool ConnectServer();
    bool ConnectPeer(const std::string& address);
    // Opens the one connection to address:port; false when it cannot be made.
    virtual bool OpenConnection(const std::string& address, std::uint16_t port);
    virtual void CloseConnection();

    bool Start(LUMJob& job);

    LUMAgent& m_agent;
    std::uint32_t m_dwRegistrationId = 0;
    bool m_fConnected = false;
    bool m_fServerConnection = true;
    // The connection's receive blocks for at most one step (made so by OpenConnection).
    bool m_fBlockingReceive = false;
    std::string m_strServerAddress;  // empty: pick one at random

private:
    enum class Wait { TimedOut, Ready, Gone };
    Wait WaitConnection();
    void NoteTime(LUMJob& job);
    std::uint32_t SinceNoted(const LUMJob& job) const;
    void CloseWithClose();  // Close to the other side, shut down, close
    void CloseQuietly();    // shut down and close, nothing sent
    bool SendOnConnection();
    void SendRequestFile(const LUMJob& job);
    void SendDataRequest(std::uint32_t offset);
    void SendFinished();
    void SendReport(const LUMJob& job, std::uint32_t code);
    void SendWhoHas(const LUMJob& job, const std::string& address);

    void QueryNeighbours(LUMJob& job);
    bool RequestFromServer(LUMJob& job);
    void ConnectionStep(LUMJob& job, bool server);
    void AnswerStep(LUMJob& job);
    void PeerGiveUp(LUMJob& job);
    void SwitchSource(LUMJob& job);
    void Fail(LUMJob& job, bool forgetValues);
    // A round of the file server that went wrong (its data did not check out, or it closed
    // the connection): close the connection without a word and start over after a pause.
    void ServerRoundFailed(LUMJob& job);
    // Back to state 2, to start again once the pause of this round has passed: rounds that
    // keep going wrong are not limited, but they come ever further apart (doubling from the
    // configured first pause up to the longest), so a broken server is not hammered.
    void StartOverAfterPause(LUMJob& job);

    // Packet handlers: true to go on reading packets in this step.
    bool HandleFileInfo(LUMJob& job, const MsgFileInfo& info);
    bool HandleRemoteList(LUMJob& job, const MsgRemoteList& list);
    bool ProcessFileRequestResponse(LUMJob& job, const MsgFileStart& start);
    bool ProcessFileData(LUMJob& job, std::uint32_t offset, std::span<const std::uint8_t> data);
    // The current source sent data that cannot be right.
    bool BadData(LUMJob& job);

    bool LocalCopyValid(const LUMJob& job) const;
    bool MoveFileToOriginalDirectory(const LUMJob& job);
    bool OpenFileFromTempDirectory(const LUMJob& job, bool createNew);
    // False when what was still buffered could not be written out.
    bool CloseTempFile();
    void TrackJob(const LUMJob& job);

    std::unique_ptr<LUMStream> m_pConnection;
    std::unique_ptr<LUMDatagram> m_pDatagram;
    std::vector<std::string> m_remoteList;
    std::vector<std::string> m_candidates;
    std::FILE* m_pTempFile = nullptr;
    // The stream's buffer (the C library would ignore a size given without one).
    std::unique_ptr<char[]> m_tempBuffer;
    std::string m_strTempNative;    // the open temporary file, as the file system names it
    std::uint32_t m_dwNextOffset = 0;  // what the last DataRequest asked for
    std::int64_t m_nFilePos = -1;      // of the temporary file; -1 when not known
    std::size_t m_nUnflushed = 0;      // bytes taken by the file's stream since it last wrote out
    std::uint32_t m_nChunksWritten = 0;
    // The values the temporary file is being written for (a merge may change the job's).
    std::uint32_t m_dwFetchSize = 0, m_dwFetchCrc = 0;
    std::int32_t m_nTrackedJob = 0;    // the job the round count belongs to
    int m_nServerRounds = 0;           // consecutive rounds of that job that went wrong
    std::uint32_t m_dwPauseMs = 0;     // before the job starts over; 0: none
    std::uint32_t m_dwPauseFrom = 0;   // tick the pause began
};

}  // namespace lum
