# -*- coding: utf-8 -*-
"""Texts of the stand-in data: the string table (Korean and English), the sound entry names,
the help text and the developer accounts."""
import os

KOREAN = 1042
ENGLISH = 1033

# category -> key -> (Korean, English). Every key the client looks up.
TEXTS = {
    "ClientShare": {
        "ErrCannotConnect": ("서버에 연결할 수 없습니다.", "Cannot connect to the server."),
        "PremiumRecommend": ("프리미엄 회원 전용 채널입니다.", "This channel is for premium members."),
        "ErrVersionMisMatch": ("게임 버전이 맞지 않습니다.", "The game version does not match."),
        "ErrServerNotActive": ("서버가 동작하지 않습니다.", "The server is not active."),
        "ErrDisconnect": ("서버와의 연결이 끊어졌습니다.", "The connection to the server was lost."),
        "ErrDisconnectByServer": ("서버가 연결을 끊었습니다.", "The server closed the connection."),
        "GuildUserOnly": ("길드 회원만 들어갈 수 있습니다.", "Guild members only."),
        # Formatted with the channel's level limit (printf style, one %d).
        "LowerLevelOnly": ("레벨 %d 이하만 들어갈 수 있는 채널입니다.", "This channel is for levels up to %d."),
        "UpperLevelOnly": ("레벨 %d 이상만 들어갈 수 있는 채널입니다.", "This channel is for level %d and up."),
        "TooManyUser": ("채널에 사람이 너무 많습니다.", "The channel is full."),
        "MustMatchCommunity": ("같은 커뮤니티만 들어갈 수 있습니다.", "Members of the community only."),
        "AdultOnlyCh": ("성인 전용 채널입니다.", "Adults only."),
        "FemaleOnlyCh": ("여성 전용 채널입니다.", "Women only."),
        "TalvClubRegNotice": ("회원 서비스 가입이 필요합니다.", "Please register for the member service."),
        "AuthenFailed": ("인증에 실패했습니다.", "Authentication failed."),
        "NrDescription": ("Zimble 게임", "The game Zimble"),
        "MjDescription": ("Quillon 게임", "The game Quillon"),
        "LpDescription": ("Lopsel 게임", "The game Lopsel"),
        "KwDescription": ("Kestrin 구슬 퍼즐", "Kestrin, the ball puzzle"),
    },
    "AppMain": {
        "ErrCannotLogin": ("로그인 서버에 연결할 수 없습니다.", "Cannot reach the login server."),
        "ErrCannotLoginCaption": ("로그인", "Login"),
    },
}

# Effect sounds by number (the client's table of 40) and the music entries it plays.
EFFECTS = [
    "Wave/ScreenShot", "Wave/ButtonDown_0", "Wave/ButtonDown_1", "Wave/ButtonDown_2",
    "Wave/Close", "Wave/Connect", "Wave/MouseMove_0", "Wave/MouseMove_1", "Wave/MouseMove_2",
    "Wave/Win", "Wave/Lose", "Wave/GameStart", "Wave/Selection", "Wave/SelectionCancel",
    "Wave/SelectionFail", "Wave/Swap", "Wave/MoveBall1", "Wave/MoveBall2", "Wave/Hit",
    "Wave/Hit_Good", "Wave/Hit_Cool", "Wave/Hit_Great", "Wave/UpdateBB", "Wave/BBPenalty",
    "Wave/Fetter", "Wave/RemoveAllItem", "Wave/SendBalls", "Wave/RemoveBalls", "Wave/HideBalls",
    "Wave/Remove1Type", "Wave/Bomb", "Wave/ShiftLinesUp", "Wave/ShiftLinesDown", "Wave/Reverse",
    "Wave/Reset", "Wave/AddBalls", "Wave/SubBalls", "Wave/Shield", "Wave/Counter",
    "Wave/AlarmPenalty",
]
# "Mp3/" + a map group name plays during a match, so every group (and "Random") has one.
MUSIC = ["Mp3/StageChannel", "Mp3/Lobby", "Mp3/Wait", "Mp3/Random", "Mp3/easy", "Mp3/medium",
         "Mp3/hard"]

HELP = ("Stand-in help\r\n"
        "F1 help, F4 screen shot, F5 start, F7 effects on/off, F8 music on/off, F9 macros,\r\n"
        "F12 frame counter. Enter opens the chat line.\r\n"
        "도움말: 구슬 두 개를 바꾸어 같은 색 세 개를 맞추세요.\r\n")

_ACCOUNTS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tests", "peers", "game_server", "accounts.txt")


def _accounts():
    out = []
    with open(_ACCOUNTS, encoding="utf-8") as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if len(words) >= 2:
                out.append((words[0], words[1]))
    return out


def selfdebug():
    """Developer accounts: one record per player and one two-player record (n, then id and
    password pairs), the accounts of the local game server."""
    acc = _accounts()
    lines = ["1 %s %s" % acc[0], "1 %s %s" % acc[1], "2 %s %s %s %s" % (acc[2] + acc[3])]
    return "\n".join(lines) + "\n"


SELFDEBUG = selfdebug()


def table():
    out = {}
    for cat, keys in TEXTS.items():
        out[cat] = {k: {KOREAN: ko, ENGLISH: en} for k, (ko, en) in keys.items()}
    return out


def all_texts():
    return "".join(ko + en for keys in TEXTS.values() for ko, en in keys.values()) + HELP
