// A chat stage with its world replaced: lines shown, packets sent, notices, the clock, the
// whisper dialog's answer and the user detail dialog's result are all in the test's hands.
#pragma once

#include <gtest/gtest.h>
#include <protocol/gamesrv.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CChannelList.h"
#include "CChatStage.h"
#include "CConfig.h"
#include "CDialogWnd.h"
#include "CGraph.h"
#include "PixelConvert.h"
#include "CLocalPlayerInfo.h"
#include "CSendPacket.h"
#include "Common/ClientShare/ShareContext.h"
#include "chat_texts.h"
#include "packet_bytes.h"
#include "plat/text.h"

namespace chat_test {

namespace gs = proto::gamesrv;

// UTF-8 source text as CP949 bytes, as Python's cp949 codec encodes it (make_chat_texts.py reads
// every K("...") of the tests at build time).
inline std::string K(const char* utf8) {
    auto it = kCp949Texts.find(utf8);
    if (it == kCp949Texts.end()) {
        ADD_FAILURE() << "no CP949 form made for a text of the tests";
        return std::string();
    }
    return it->second;
}

// A sent game packet read back field by field (the client masks every integer it sends).
struct Sent {
    std::vector<std::uint8_t> b;
    bool throttled = false;
    std::size_t pos = 0;
    unsigned u8() { return b.at(pos++) ^ gs::FIELD_MASK_BYTE; }
    unsigned u16() {
        const unsigned v = static_cast<unsigned>(b.at(pos) << 8 | b.at(pos + 1));
        pos += 2;
        return (v ^ gs::FIELD_MASK_WORD) & 0xFFFF;
    }
    std::string str() {
        const unsigned n = u16();
        std::string s(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + n));
        pos += n;
        return s;
    }
    unsigned type() const { return b.at(0) ^ gs::FIELD_MASK_BYTE; }
    bool end() const { return pos == b.size(); }
};

struct Line {
    std::string text;
    std::uint32_t font;
    std::uint16_t color;
};

// What a test stage did to the world that the chat and game stage tests both look at: the lines
// shown, the packets sent (a throttled send can be refused), the notices and the clock.
struct StageRecorder {
    std::vector<Line> lines;
    std::vector<Sent> sent;
    std::vector<std::string> notices;
    std::uint32_t now = 100000;
    bool throttleOk = true;

    std::string AllText() const {
        std::string s;
        for (const Line& l : lines) s += l.text;
        return s;
    }
    void Show(const char* p, std::int32_t n, std::uint32_t font, std::uint16_t color) {
        lines.push_back({n < 0 ? std::string(p) : std::string(p, static_cast<std::size_t>(n)), font, color});
    }
    bool Throttled(CSendPacketBase& packet) {
        if (!throttleOk) return false;
        Record(packet, true);
        return true;
    }
    void Record(CSendPacketBase& packet, bool throttled) {
        Sent s;
        s.b.assign(packet.GetPayload(), packet.GetPayload() + packet.GetPosition());
        s.throttled = throttled;
        s.pos = 1;
        sent.push_back(s);
    }
};

class TestChatStage : public CChatStage, public StageRecorder {
public:
    std::uint32_t whisperResult = DLG_OK;
    std::string whisperTyped;
    std::string whisperInitial;
    int whisperDialogs = 0;
    std::vector<CUserDetailInfo> details;
    std::uint32_t detailResult = DLG_OK;
    std::uint32_t channel = 3;

    int macroEditors = 0;

    void Enter() { m_nChatFont = 7; }
    std::uint16_t Sys() const { return SystemColor(); }
    // The chat edit of id nEditId on a parent window; the temporary one is only made by Enter or
    // a macro key, the fixed one at once.
    void PlaceChatEdit(CWnd* parent, std::uint32_t nEditId, bool temp) {
        m_fTempEdit = temp ? 1 : 0;
        m_editDesc = CEditDesc();
        m_editDesc.SetDefaults();
        m_editDesc.nCtrlId = nEditId;
        m_editDesc.nWidth = 300;
        m_editDesc.nHeight = 16;
        m_editDesc.nMaxLength = 100;
        m_editDesc.pParent = parent;
        if (!temp) ShowChatEdit();
    }

protected:
    void AppendChat(const char* p, std::int32_t n, std::uint32_t font, std::uint16_t color, std::uint16_t) override {
        Show(p, n, font, color);
    }
    bool SendThrottled(CSendPacketBase& packet) override { return Throttled(packet); }
    void SendNow(CSendPacketBase& packet) override { Record(packet, false); }
    void Notice(const std::string& s) override { notices.push_back(s); }
    std::uint32_t Now() const override { return now; }
    std::uint32_t RunWhisperDialog(const std::string& initial, std::string& typed) override {
        ++whisperDialogs;
        whisperInitial = initial;
        typed = whisperTyped;
        return whisperResult;
    }
    std::uint32_t RunUserDetail(const CUserDetailInfo& info) override {
        details.push_back(info);
        return detailResult;
    }
    std::uint32_t CurrentChannel() const override { return channel; }
    void RunMacroEditor() override { ++macroEditors; }
};

class ChatTest : public ::testing::Test {
protected:
    CShareContext share;
    CLocalPlayerInfo players;
    CChannelList list;
    CConfig config;
    TestChatStage stage;

    static void SetUpTestSuite() {
        static char dir[] = "/tmp/chat_test_XXXXXX";
        if (mkdtemp(dir)) setenv("XDG_CONFIG_HOME", dir, 1);
    }
    void SetUp() override {
        // The colours a display would pack; distinct, so a test can tell them apart.
        g_wDefaultTextColor = Make565Color(0, 0, 0);
        g_wDefaultTextColor2 = Make565Color(255, 255, 255);
        g_wYellow = Make565Color(255, 255, 0);
        g_dwChatLastTime = 0;
        g_dwChatPenalty = 0;
        players.SetCount(1);
        players.SetIdPassword(0, "alpha", "");
        stage.Enter();
    }
    void TwoPlayers() {
        players.SetCount(2);
        players.SetIdPassword(1, "beta2", "");
    }
    void Receive(const Bytes& b) {
        CReceivedPacketBase packet;
        MakePacket(packet, b);
        stage.OnPacket(packet);
    }
};

}  // namespace chat_test
