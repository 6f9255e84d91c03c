/*
 * Turns message records into packet payloads and back. An encoder starts the packet afresh and
 * appends its fields; the matching decoder has to read them in the same order, because the payload
 * carries no field names or tags. The decode functions at the end compare the packet's type with
 * the messages of one channel, run the decoder that matches and count what they refuse in the
 * packet's stats. Decoded text and bytes are copied into the records, so these outlive the
 * packet's receive area.
 */
#include "LUMMessages.h"

#include <charconv>

namespace lum {
namespace {

// Field readers that read a message as every agent and file server reads it: a number past the
// end of the payload (a trailing field left out, say) reads as 0 and an absent string as empty;
// only what cannot be read within the payload (a string without its terminator) refuses the
// message.
struct Reader {
    LUMPacket& p;
    bool ok = true;
    // Rewinding first lets a packet be decoded again from its first field, whatever was read
    // before.
    explicit Reader(LUMPacket& packet) : p(packet) { p.Rewind(); }
    void U8(std::uint8_t& v) { v = p.ReadU8(); }
    void U32(std::uint32_t& v) { v = p.ReadU32(); }
    void Str(std::string& v) {
        v.clear();
        // Without this check an absent string would fail like an unterminated one, since
        // ReadString finds no zero byte in either case.
        if (p.Remaining() == 0) return;
        std::string_view s;
        // The read stands before the && so that it happens even after an earlier failure; ok, once
        // false, stays false.
        ok = p.ReadString(s) && ok;
        v.assign(s);
    }
};

// Tries the message types in list order and recurses on the rest. The first matching kType wins,
// so the types within one variant have to differ. A type that matches but fails to decode ends the
// search and counts as a short payload, not as an unknown type.
template <class Variant, class Msg, class... Rest>
std::optional<Variant> DecodeOneOf(LUMPacket& packet) {
    if (packet.Type() == Msg::kType) {
        Msg msg;
        if (msg.Decode(packet)) return Variant(std::move(msg));
        ++packet.Stats().nShortPayload;
        return std::nullopt;
    }
    if constexpr (sizeof...(Rest) > 0) {
        return DecodeOneOf<Variant, Rest...>(packet);
    } else {
        ++packet.Stats().nUnknownType;
        return std::nullopt;
    }
}

template <class Variant>
struct VariantDecoder;
// The partial specialization unpacks the variant's alternatives, so adding a message to a
// channel's variant is enough to have it decoded there.
template <class... Ms>
struct VariantDecoder<std::variant<Ms...>> {
    static std::optional<std::variant<Ms...>> Decode(LUMPacket& packet) {
        return DecodeOneOf<std::variant<Ms...>, Ms...>(packet);
    }
};

// Reset also clears the type, so SetType has to follow it. Encoders ignore the results of the Add
// calls: an overflow stays marked in the packet until its own Encode, which then returns an empty
// frame.
void Begin(LUMPacket& p, std::uint16_t type) {
    p.Reset();
    p.SetType(type);
}

}  // namespace

// The lowest byte is printed first: 0x0100007F gives 127.0.0.1.
std::string AddressText(std::uint32_t a) {
    return std::to_string(a & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) + "." +
           std::to_string((a >> 16) & 0xFF) + "." + std::to_string(a >> 24);
}

std::optional<std::uint32_t> ParseAddress(std::string_view text) {
    std::uint32_t result = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
        unsigned value = 0;
        auto [next, ec] = std::from_chars(p, end, value);
        // from_chars stops at the first character that is not a digit. The length test refuses
        // 0001, which the value test would let through, and the value test refuses 256.
        if (ec != std::errc() || next == p || next - p > 3 || value > 255) return std::nullopt;
        result |= static_cast<std::uint32_t>(value) << (8 * i);
        p = next;
    }
    // Anything left after the fourth number, such as a fifth part or a trailing space, refuses the
    // whole text.
    if (p != end) return std::nullopt;
    return result;
}

// ---- fetcher -> file server or responder ----
void MsgRegister::Encode(LUMPacket& p) const {
    Begin(p, kType);
    p.AddString(strAddress);
    p.AddU32(dwAppId);
    p.AddU32(dwAppVersion);
}
// A payload that ends after the address still decodes, with both numbers 0.
bool MsgRegister::Decode(LUMPacket& p) {
    Reader r(p);
    r.Str(strAddress);
    r.U32(dwAppId);
    r.U32(dwAppVersion);
    return r.ok;
}

void MsgFileInfoQuery::Encode(LUMPacket& p) const {
    Begin(p, kType);
    p.AddString(strName);
    p.AddU32(dwAppId);
    p.AddU32(dwAppVersion);
}
bool MsgFileInfoQuery::Decode(LUMPacket& p) {
    Reader r(p);
    r.Str(strName);
    r.U32(dwAppId);
    r.U32(dwAppVersion);
    return r.ok;
}

void MsgRemoteListQuery::Encode(LUMPacket& p) const {
    Begin(p, kType);
    p.AddU32(dwAppId);
    p.AddU32(dwAppVersion);
}
bool MsgRemoteListQuery::Decode(LUMPacket& p) {
    Reader r(p);
    r.U32(dwAppId);
    r.U32(dwAppVersion);
    return r.ok;
}

void MsgRequestFile::Encode(LUMPacket& p) const {
    Begin(p, kType);
    p.AddString(strName);
    p.AddU32(dwAppId);
    p.AddU32(dwAppVersion);
}
bool MsgRequestFile::Decode(LUMPacket& p) {
    Reader r(p);
    r.Str(strName);
    r.U32(dwAppId);
    r.U32(dwAppVersion);
    return r.ok;
}

void MsgDataRequest::Encode(LUMPacket& p) const {
    Begin(p, kType);
    p.AddU32(dwOffset);
}
bool MsgDataRequest::Decode(LUMPacket& p) {
    Reader r(p);
    r.U32(dwOffset);
    return r.ok;
}

void MsgFinished::Encode(LUMPacket& p) const {
    Begin(p, kType);
    // The message has no fields; a single zero byte is sent as its payload.
    p.AddU8(0);
}
bool MsgFinished::Decode(LUMPacket& p) {
    Reader r(p);
    std::uint8_t zero;
    r.U8(zero);
    // Reading a number never clears ok, so an empty payload is accepted too, and the byte's value
    // is ignored.
    return r.ok;
}

void MsgDownloadReport::Encode(LUMPacket& p) const {
    Begin(p, kType);
    p.AddU32(dwCode);
    p.AddString(strName);
    p.AddU32(dwAppId);
    p.AddU32(dwAppVersion);
}
// The code comes before the name here, unlike in the other messages that carry a name and the two
// application numbers.
bool MsgDownloadReport::Decode(LUMPacket& p) {
    Reader r(p);
    r.U32(dwCode);
    r.Str(strName);
    r.U32(dwAppId);
    r.U32(dwAppVersion);
    return r.ok;
}

void MsgClose::Encode(LUMPacket& p) const {
    Begin(p, kType);
    p.AddU8(0);
}
bool MsgClose::Decode(LUMPacket& p) {
    Reader r(p);
    std::uint8_t zero;
    r.U8(zero);
    return r.ok;
}

// ---- file server or responder -> fetcher ----
void MsgRegisterOk::Encode(LUMPacket& p) const {
    Begin(p, kType);
    p.AddU32(dwRegistrationId);
}
bool MsgRegisterOk::Decode(LUMPacket& p) {
    Reader r(p);
    r.U32(dwRegistrationId);
    return r.ok;
}

void MsgFileInfo::Encode(LUMPacket& p) const {
    Begin(p, kType);
    p.AddString(strName);
    p.AddU32(dwSize);
    p.AddU32(dwCrc);
}
bool MsgFileInfo::Decode(LUMPacket& p) {
    Reader r(p);
    r.Str(strName);
    r.U32(dwSize);
    r.U32(dwCrc);
    return r.ok;
}

void MsgRemoteList::Encode(LUMPacket& p) const {
    Begin(p, kType);
    // The count takes 4 bytes and an address 4 more, so at most 4095 addresses fit the 16384-byte
    // payload; a longer list overflows the packet.
    p.AddU32(static_cast<std::uint32_t>(addresses.size()));
    for (std::uint32_t a : addresses) p.AddU32(a);
}
bool MsgRemoteList::Decode(LUMPacket& p) {
    Reader r(p);
    std::uint32_t count = 0;
    r.U32(count);
    // Only the first 256 are kept, so no more are read; addresses the payload lacks read as 0.
    addresses.clear();
    // The size limit bounds the work whatever count was sent: a count of 1000 followed by two
    // addresses gives 256 entries, the last 254 of them 0.
    for (std::uint32_t i = 0; i < count && addresses.size() < kMaxRemoteAddresses; ++i) {
        std::uint32_t a = 0;
        r.U32(a);
        addresses.push_back(a);
    }
    return r.ok;
}

void MsgFileStart::Encode(LUMPacket& p) const {
    Begin(p, kType);
    p.AddString(strName);
    p.AddU32(dwSize);
    p.AddU32(dwCrc);
}
bool MsgFileStart::Decode(LUMPacket& p) {
    Reader r(p);
    r.Str(strName);
    r.U32(dwSize);
    r.U32(dwCrc);
    return r.ok;
}

void MsgNotAvailable::Encode(LUMPacket& p) const {
    Begin(p, kType);
    p.AddU32(0);
}
bool MsgNotAvailable::Decode(LUMPacket& p) {
    Reader r(p);
    std::uint32_t zero;
    r.U32(zero);
    return r.ok;
}

void MsgFileData::Encode(LUMPacket& p) const {
    Begin(p, kType);
    p.AddU32(dwOffset);
    p.AddBlob(data);
}
bool MsgFileData::Decode(LUMPacket& p) {
    // The reader is needed for its rewind and the offset; the blob is read from the packet
    // directly and decides the result alone.
    Reader r(p);
    r.U32(dwOffset);
    std::span<const std::uint8_t> blob;
    if (!p.ReadBlob(blob)) return false;
    // The blob is a view into the receive area, which the next packet overwrites, so the bytes are
    // copied.
    data.assign(blob.begin(), blob.end());
    return true;
}

void MsgStatusNotice::Encode(LUMPacket& p) const {
    Begin(p, kType);
    p.AddU8(b1);
    p.AddString(str);
    p.AddU32(dw1);
    p.AddU32(dw2);
    p.AddU8(b2);
    p.AddU8(b3);
}
bool MsgStatusNotice::Decode(LUMPacket& p) {
    Reader r(p);
    r.U8(b1);
    r.Str(str);
    r.U32(dw1);
    r.U32(dw2);
    r.U8(b2);
    r.U8(b3);
    return r.ok;
}

void MsgRegisterRefused::Encode(LUMPacket& p) const { Begin(p, kType); }
// No payload is expected, and one that comes along is ignored.
bool MsgRegisterRefused::Decode(LUMPacket&) { return true; }

// ---- datagrams ----
void MsgWhoHas::Encode(LUMPacket& p) const {
    Begin(p, kType);
    p.AddString(strName);
    p.AddU32(dwAppId);
    p.AddU32(dwAppVersion);
}
bool MsgWhoHas::Decode(LUMPacket& p) {
    Reader r(p);
    r.Str(strName);
    r.U32(dwAppId);
    r.U32(dwAppVersion);
    return r.ok;
}

void MsgIHaveIt::Encode(LUMPacket& p) const {
    Begin(p, kType);
    p.AddString(strName);
}
bool MsgIHaveIt::Decode(LUMPacket& p) {
    Reader r(p);
    r.Str(strName);
    return r.ok;
}

void MsgMulticastNotice::Encode(LUMPacket& p) const {
    notice.Encode(p);
    // Has to come after notice.Encode, which sets the notice's own type 120; only the type changes
    // to 101, the fields stay.
    p.SetType(kType);
}
bool MsgMulticastNotice::Decode(LUMPacket& p) { return notice.Decode(p); }

std::optional<LUMRequest> DecodeRequest(LUMPacket& packet) { return VariantDecoder<LUMRequest>::Decode(packet); }
std::optional<LUMAnswer> DecodeAnswer(LUMPacket& packet) { return VariantDecoder<LUMAnswer>::Decode(packet); }
std::optional<LUMQuery> DecodeQuery(LUMPacket& packet) { return VariantDecoder<LUMQuery>::Decode(packet); }
// This channel knows a single message, so a variant of one type reuses the common matching and
// counting, and the record is then taken out of it.
std::optional<MsgIHaveIt> DecodeQueryAnswer(LUMPacket& packet) {
    auto v = VariantDecoder<std::variant<MsgIHaveIt>>::Decode(packet);
    if (!v) return std::nullopt;
    return std::get<MsgIHaveIt>(*v);
}

}  // namespace lum
