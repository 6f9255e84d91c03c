// The download agent's messages: one record per message with its encoder and a strict
// decoder. Numbers 10, 100 and 101 mean different messages on different channels, so a
// receiver decodes with the set of its channel (DecodeRequest and friends).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "LUMPacket.h"

namespace lum {

enum LUMMessageType : std::uint16_t {
    kTypeRegister = 10,  // also WhoHas on UDP
    kTypeFileInfoQuery = 11,
    kTypeRemoteListQuery = 12,
    kTypeRequestFile = 13,
    kTypeDataRequest = 14,
    kTypeFinished = 15,
    kTypeDownloadReport = 16,
    kTypeClose = 50,
    kTypeRegisterOk = 100,  // also IHaveIt on UDP
    kTypeFileInfo = 101,    // also an ignored notice on the multicast port
    kTypeRemoteList = 102,
    kTypeFileStart = 103,
    kTypeNotAvailable = 104,
    kTypeFileData = 110,
    kTypeStatusNotice = 120,
    kTypeRegisterRefused = 150,
};

// DownloadReport codes: where a file came from and whether its CRC-32 matched.
enum LUMReportCode : std::uint32_t {
    kReportNeighbourOk = 1,
    kReportRemoteOk = 2,
    kReportServerOk = 3,
    kReportNeighbourBadCrc = 4,
    kReportRemoteBadCrc = 5,
    kReportServerBadCrc = 6,
};

// A RemoteList keeps at most this many addresses.
inline constexpr std::size_t kMaxRemoteAddresses = 256;

// IPv4 addresses travel as their four bytes in dotted order; in a u32 read little-endian the
// first dotted number is the low byte.
std::string AddressText(std::uint32_t address);
std::optional<std::uint32_t> ParseAddress(std::string_view text);

#define LUM_MESSAGE(Name, TypeValue)                \
    static constexpr std::uint16_t kType = TypeValue; \
    void Encode(LUMPacket& packet) const;           \
    bool Decode(LUMPacket& packet);                 \
    bool operator==(const Name&) const = default

// ---- fetcher -> file server or responder (TCP) ----
struct MsgRegister {
    std::string strAddress;  // dotted local address of the connection
    std::uint32_t dwAppId = 0, dwAppVersion = 0;
    LUM_MESSAGE(MsgRegister, kTypeRegister);
};
struct MsgFileInfoQuery {
    std::string strName;
    std::uint32_t dwAppId = 0, dwAppVersion = 0;
    LUM_MESSAGE(MsgFileInfoQuery, kTypeFileInfoQuery);
};
struct MsgRemoteListQuery {
    std::uint32_t dwAppId = 0, dwAppVersion = 0;
    LUM_MESSAGE(MsgRemoteListQuery, kTypeRemoteListQuery);
};
struct MsgRequestFile {
    std::string strName;
    std::uint32_t dwAppId = 0, dwAppVersion = 0;
    LUM_MESSAGE(MsgRequestFile, kTypeRequestFile);
};
struct MsgDataRequest {
    std::uint32_t dwOffset = 0;
    LUM_MESSAGE(MsgDataRequest, kTypeDataRequest);
};
struct MsgFinished {
    LUM_MESSAGE(MsgFinished, kTypeFinished);
};
struct MsgDownloadReport {
    std::uint32_t dwCode = 0;
    std::string strName;
    std::uint32_t dwAppId = 0, dwAppVersion = 0;
    LUM_MESSAGE(MsgDownloadReport, kTypeDownloadReport);
};
struct MsgClose {
    LUM_MESSAGE(MsgClose, kTypeClose);
};

// ---- file server or responder -> fetcher (TCP) ----
struct MsgRegisterOk {
    std::uint32_t dwRegistrationId = 0;
    LUM_MESSAGE(MsgRegisterOk, kTypeRegisterOk);
};
struct MsgFileInfo {
    std::string strName;
    std::uint32_t dwSize = 0, dwCrc = 0;  // size 0: not known
    LUM_MESSAGE(MsgFileInfo, kTypeFileInfo);
};
struct MsgRemoteList {
    std::vector<std::uint32_t> addresses;  // decoding keeps the first kMaxRemoteAddresses
    LUM_MESSAGE(MsgRemoteList, kTypeRemoteList);
};
struct MsgFileStart {
    std::string strName;
    std::uint32_t dwSize = 0, dwCrc = 0;  // 0 and 0: refused
    LUM_MESSAGE(MsgFileStart, kTypeFileStart);
};
struct MsgNotAvailable {
    LUM_MESSAGE(MsgNotAvailable, kTypeNotAvailable);
};
struct MsgFileData {
    std::uint32_t dwOffset = 0;
    std::vector<std::uint8_t> data;
    LUM_MESSAGE(MsgFileData, kTypeFileData);
};
struct MsgStatusNotice {  // read and ignored by every receiver
    std::uint8_t b1 = 0;
    std::string str;
    std::uint32_t dw1 = 0, dw2 = 0;
    std::uint8_t b2 = 0, b3 = 0;
    LUM_MESSAGE(MsgStatusNotice, kTypeStatusNotice);
};
struct MsgRegisterRefused {
    LUM_MESSAGE(MsgRegisterRefused, kTypeRegisterRefused);
};

// ---- datagrams ----
struct MsgWhoHas {  // fetcher -> responders, multicast or to a remote client
    std::string strName;
    std::uint32_t dwAppId = 0, dwAppVersion = 0;
    LUM_MESSAGE(MsgWhoHas, kTypeRegister);
};
struct MsgIHaveIt {  // responder -> the querier's fetcher port
    std::string strName;
    LUM_MESSAGE(MsgIHaveIt, kTypeRegisterOk);
};
struct MsgMulticastNotice {  // type 101 on the multicast port, with the StatusNotice layout
    MsgStatusNotice notice;
    LUM_MESSAGE(MsgMulticastNotice, kTypeFileInfo);
};

#undef LUM_MESSAGE

// What the file server and a responder read on a connection.
using LUMRequest = std::variant<MsgRegister, MsgFileInfoQuery, MsgRemoteListQuery, MsgRequestFile,
                                MsgDataRequest, MsgFinished, MsgDownloadReport, MsgClose>;
// What the fetcher reads on its connection to a file server or a responder.
using LUMAnswer = std::variant<MsgRegisterOk, MsgFileInfo, MsgRemoteList, MsgFileStart, MsgNotAvailable,
                               MsgFileData, MsgStatusNotice, MsgRegisterRefused>;
// What a responder reads on the multicast port.
using LUMQuery = std::variant<MsgWhoHas, MsgMulticastNotice>;

// Decode the packet just received; an unknown type or a payload that lacks a field yields
// nothing and is counted in the packet's stats.
std::optional<LUMRequest> DecodeRequest(LUMPacket& packet);
std::optional<LUMAnswer> DecodeAnswer(LUMPacket& packet);
std::optional<LUMQuery> DecodeQuery(LUMPacket& packet);
std::optional<MsgIHaveIt> DecodeQueryAnswer(LUMPacket& packet);

}  // namespace lum
