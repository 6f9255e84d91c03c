// The record that the portal's launcher and the game client exchange over the launcher
// channel. Its bytes are the wire format: little-endian integers at fixed offsets, texts
// NUL-terminated in fixed arrays. Every field sits at its natural alignment, so the plain
// struct has exactly this layout; the static_asserts below pin every offset.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// Integers are exchanged as they lie in memory, with no byte swapping, so a big-endian build has
// to fail here.
static_assert(std::endian::native == std::endian::little, "the hand-off block is little-endian");

// The array lengths are part of the wire format: changing one moves the fields behind it and
// breaks the asserts below.
constexpr int HANDOFF_MAX_PLAYERS = 2;
constexpr int HANDOFF_MAX_GAMES = 16;
constexpr int HANDOFF_SHARE_TABLE = 50;
constexpr std::uint8_t HANDOFF_MARKER = 'U';
// Differs from the 0 that clearing leaves, so InitHandOffBlock has to store it after its memset.
constexpr std::int32_t HANDOFF_NO_CHANNEL = -2;

// The members have no initial values, so a local block holds indeterminate bytes until
// InitHandOffBlock runs or a received block is copied over it. Arrays of length 2 hold an entry
// per player, those of length 16 an entry per game.
struct HandOffBlock {
    std::uint8_t byMarker;                                   // 0: "U"
    // The padding members spell out gaps that alignment would create anyway: the marker ends at 1
    // and a 32-bit field needs a multiple of 4, hence 3 bytes.
    std::uint8_t abyPad0[3];
    // A valid block holds at most 2 here, so the value can bound a loop over the player arrays.
    std::uint32_t nPlayerCount;                              // 4
    // Room for 12 bytes and the NUL. Two entries end at 8 + 26 = 34, so 2 bytes of padding lead to
    // 36.
    char aszPlayerId[HANDOFF_MAX_PLAYERS][13];               // 8
    std::uint8_t abyPad1[2];                                 // 34
    std::uint32_t anAccountType[HANDOFF_MAX_PLAYERS];        // 36
    std::uint32_t adwUserSerial[HANDOFF_MAX_PLAYERS];        // 44
    std::uint32_t adwLoginTicket[HANDOFF_MAX_PLAYERS];       // 52
    std::uint8_t abyCommunity[HANDOFF_MAX_PLAYERS];          // 60
    std::uint8_t abyPad2[2];                                 // 62
    std::uint32_t anPremiumAll[HANDOFF_MAX_PLAYERS];         // 64
    std::uint16_t awPremiumGames[HANDOFF_MAX_PLAYERS];       // 72
    // Up to 63 bytes of text each; 76 + 2 * 64 = 204.
    char aszMemberMail[HANDOFF_MAX_PLAYERS][64];             // 76
    std::uint16_t wLoginBytes;                               // 204: written by the client only
    std::uint8_t abyPad3[2];                                 // 206
    std::uint32_t fAllTicketsValid;                          // 208
    std::uint8_t abyAdultState[HANDOFF_MAX_PLAYERS];         // 212
    std::uint8_t abyFemaleState[HANDOFF_MAX_PLAYERS];        // 214
    // At most 16 in a valid block, which makes it usable as the bound for the game arrays.
    std::uint32_t nGameCount;                                // 216
    std::uint8_t abyGameId[HANDOFF_MAX_GAMES];               // 220
    // 16 bytes of text and a NUL per game. The odd length needs no padding between entries, as
    // char has alignment 1: 236 + 16 * 17 = 508.
    char aszGameName[HANDOFF_MAX_GAMES][17];                 // 236
    char aszGameFolder[HANDOFF_MAX_GAMES][17];               // 508
    // The largest of the per-game arrays: 16 * 513 = 8208 bytes, ending at 8988, which is again a
    // multiple of 4.
    char aszGameDescription[HANDOFF_MAX_GAMES][513];         // 780
    std::uint32_t adwGameExtra[HANDOFF_MAX_GAMES];           // 8988: third value
    // Sixteen 16-bit entries take 32 bytes, so the 32-bit array behind them stays aligned without
    // padding.
    std::uint16_t awInstalledVersion[HANDOFF_MAX_GAMES];     // 9052
    std::uint32_t adwGameFlag[HANDOFF_MAX_GAMES];            // 9084: first value
    std::uint16_t awGameLauncherWord[HANDOFF_MAX_GAMES];     // 9148: travels back unchanged
    std::uint32_t adwGameDword[HANDOFF_MAX_GAMES];           // 9180
    std::uint16_t awGameWord1[HANDOFF_MAX_GAMES];            // 9244
    std::uint16_t awGameWord2[HANDOFF_MAX_GAMES];            // 9276
    std::uint32_t adwGameState[HANDOFF_MAX_GAMES];           // 9308: a byte kept in 32 bits
    std::uint32_t dwShareValue;                              // 9372
    std::uint8_t byGameId;                                   // 9376: this game is 50
    // More than alignment asks for: 9377 + 67 = 9444. Shortening it would shift the fields that
    // follow.
    std::uint8_t abyPad4[67];                                // 9377
    std::uint8_t byShareFlag;                                // 9444
    std::uint8_t abyPad5[3];                                 // 9445
    std::uint32_t adwShareTable[HANDOFF_SHARE_TABLE];        // 9448
    std::uint8_t byServerGameId;                             // 9648
    std::uint8_t abyPad6[3];                                 // 9649
    // Signed, because the value for no channel is negative.
    std::int32_t nServerChannel;                             // 9652
    // Needs converting to network byte order before it goes into a socket address.
    std::uint32_t dwServerAddress;                           // 9656: IPv4, host byte order
    std::uint16_t wServerPort;                               // 9660
    std::uint8_t abyPad7[2];                                 // 9662
    std::uint32_t dwReserved0;                               // 9664
    // Carried as plain bytes with no structure declared here; its length puts the next field at
    // 9668 + 32896 = 42564.
    std::uint8_t abyLauncherArea[32896];                     // 9668: the launcher's own
    std::uint32_t dwReserved1;                               // 42564
    std::uint8_t byFullscreen;                               // 42568
    std::uint8_t abyPad8[3];                                 // 42569
    // Four 32-bit edges, 16 bytes in all; clearing the block makes them an empty rectangle.
    std::int32_t arcWindow[4];                               // 42572: left, top, right, bottom
    std::uint32_t dwReserved2;                               // 42588
    std::uint32_t dwReserved3;                               // 42592
    std::uint8_t byReserved4;                                // 42596
    std::uint8_t abyPad9[3];                                 // 42597
    std::uint32_t dwReserved5;                               // 42600
    // This text and the two after it take 256 bytes each, so 255 bytes are left for the
    // characters.
    char szShareText[256];                                   // 42604
    char szMemberLoginUrl[256];                              // 42860
    char szMemberCheckUrl[256];                              // 43116
    std::uint16_t wLoginNumber;                              // 43372
    // Starts at an offset that is not a multiple of 4, which a char array allows. Its 512 bytes
    // end at 43886, an even offset as the 16-bit arrays behind it need.
    char szServerMessage[512];                               // 43374
    std::uint16_t awMyInfo1[HANDOFF_MAX_PLAYERS];            // 43886
    std::uint16_t awMyInfo2[HANDOFF_MAX_PLAYERS];            // 43890
    std::uint16_t awMyInfo3[HANDOFF_MAX_PLAYERS];            // 43894
    // These two bytes bring the offset from 43898 to 43900, so the next 32-bit field needs no
    // padding.
    std::uint8_t abyMyInfo4[HANDOFF_MAX_PLAYERS];            // 43898
    std::uint32_t dwLoginByte1;                              // 43900
    std::uint32_t nServerNumber;                             // 43904
    // Counts from 0 and must be below 2, or it would select an entry past the end of the player
    // arrays.
    std::uint32_t nPlayerIndex;                              // 43908
    std::uint32_t dwLoginByte2;                              // 43912
    std::uint32_t adwRights[HANDOFF_MAX_PLAYERS];            // 43916
};

// The last array ends at 43916 + 8. That is a multiple of 4, the struct's alignment, so no bytes
// are added at the end.
constexpr std::size_t HANDOFF_BLOCK_SIZE = 43924;

// Trivial copying is what permits memset and byte-wise transfer of the block; standard layout is
// what makes offsetof well defined.
static_assert(std::is_trivially_copyable_v<HandOffBlock> && std::is_standard_layout_v<HandOffBlock>);
// Catches a field appended at the end, which would leave the offsets below unchanged.
static_assert(sizeof(HandOffBlock) == HANDOFF_BLOCK_SIZE);
// After an edit to the struct, the first of these to fail points to the place where the layout
// began to shift.
static_assert(offsetof(HandOffBlock, byMarker) == 0);
static_assert(offsetof(HandOffBlock, nPlayerCount) == 4);
static_assert(offsetof(HandOffBlock, aszPlayerId) == 8);
static_assert(offsetof(HandOffBlock, abyPad1) == 34);
static_assert(offsetof(HandOffBlock, anAccountType) == 36);
static_assert(offsetof(HandOffBlock, adwUserSerial) == 44);
static_assert(offsetof(HandOffBlock, adwLoginTicket) == 52);
static_assert(offsetof(HandOffBlock, abyCommunity) == 60);
static_assert(offsetof(HandOffBlock, abyPad2) == 62);
static_assert(offsetof(HandOffBlock, anPremiumAll) == 64);
static_assert(offsetof(HandOffBlock, awPremiumGames) == 72);
static_assert(offsetof(HandOffBlock, aszMemberMail) == 76);
static_assert(offsetof(HandOffBlock, wLoginBytes) == 204);
static_assert(offsetof(HandOffBlock, abyPad3) == 206);
static_assert(offsetof(HandOffBlock, fAllTicketsValid) == 208);
static_assert(offsetof(HandOffBlock, abyAdultState) == 212);
static_assert(offsetof(HandOffBlock, abyFemaleState) == 214);
static_assert(offsetof(HandOffBlock, nGameCount) == 216);
static_assert(offsetof(HandOffBlock, abyGameId) == 220);
// The text arrays are the likeliest to move later fields, since their lengths are written as bare
// numbers in the struct.
static_assert(offsetof(HandOffBlock, aszGameName) == 236);
static_assert(offsetof(HandOffBlock, aszGameFolder) == 508);
static_assert(offsetof(HandOffBlock, aszGameDescription) == 780);
static_assert(offsetof(HandOffBlock, adwGameExtra) == 8988);
static_assert(offsetof(HandOffBlock, awInstalledVersion) == 9052);
static_assert(offsetof(HandOffBlock, adwGameFlag) == 9084);
static_assert(offsetof(HandOffBlock, awGameLauncherWord) == 9148);
static_assert(offsetof(HandOffBlock, adwGameDword) == 9180);
static_assert(offsetof(HandOffBlock, awGameWord1) == 9244);
static_assert(offsetof(HandOffBlock, awGameWord2) == 9276);
static_assert(offsetof(HandOffBlock, adwGameState) == 9308);
static_assert(offsetof(HandOffBlock, dwShareValue) == 9372);
static_assert(offsetof(HandOffBlock, byGameId) == 9376);
static_assert(offsetof(HandOffBlock, abyPad4) == 9377);
static_assert(offsetof(HandOffBlock, byShareFlag) == 9444);
static_assert(offsetof(HandOffBlock, abyPad5) == 9445);
static_assert(offsetof(HandOffBlock, adwShareTable) == 9448);
static_assert(offsetof(HandOffBlock, byServerGameId) == 9648);
static_assert(offsetof(HandOffBlock, abyPad6) == 9649);
static_assert(offsetof(HandOffBlock, nServerChannel) == 9652);
static_assert(offsetof(HandOffBlock, dwServerAddress) == 9656);
static_assert(offsetof(HandOffBlock, wServerPort) == 9660);
static_assert(offsetof(HandOffBlock, abyPad7) == 9662);
static_assert(offsetof(HandOffBlock, dwReserved0) == 9664);
static_assert(offsetof(HandOffBlock, abyLauncherArea) == 9668);
static_assert(offsetof(HandOffBlock, dwReserved1) == 42564);
static_assert(offsetof(HandOffBlock, byFullscreen) == 42568);
static_assert(offsetof(HandOffBlock, abyPad8) == 42569);
static_assert(offsetof(HandOffBlock, arcWindow) == 42572);
static_assert(offsetof(HandOffBlock, dwReserved2) == 42588);
static_assert(offsetof(HandOffBlock, dwReserved3) == 42592);
static_assert(offsetof(HandOffBlock, byReserved4) == 42596);
static_assert(offsetof(HandOffBlock, abyPad9) == 42597);
static_assert(offsetof(HandOffBlock, dwReserved5) == 42600);
static_assert(offsetof(HandOffBlock, szShareText) == 42604);
static_assert(offsetof(HandOffBlock, szMemberLoginUrl) == 42860);
static_assert(offsetof(HandOffBlock, szMemberCheckUrl) == 43116);
static_assert(offsetof(HandOffBlock, wLoginNumber) == 43372);
static_assert(offsetof(HandOffBlock, szServerMessage) == 43374);
static_assert(offsetof(HandOffBlock, awMyInfo1) == 43886);
static_assert(offsetof(HandOffBlock, awMyInfo2) == 43890);
static_assert(offsetof(HandOffBlock, awMyInfo3) == 43894);
static_assert(offsetof(HandOffBlock, abyMyInfo4) == 43898);
static_assert(offsetof(HandOffBlock, dwLoginByte1) == 43900);
static_assert(offsetof(HandOffBlock, nServerNumber) == 43904);
static_assert(offsetof(HandOffBlock, nPlayerIndex) == 43908);
static_assert(offsetof(HandOffBlock, dwLoginByte2) == 43912);
static_assert(offsetof(HandOffBlock, adwRights) == 43916);

// A new block: marker "U", no channel (-2), empty rectangle, everything else 0.
void InitHandOffBlock(HandOffBlock& block);

// Whether a block received from the launcher may be loaded: the marker, and every count and
// index that selects array entries within its array.
bool IsValidHandOffBlock(const HandOffBlock& block);

// Reads a NUL-terminated text from a fixed array; an array without a NUL gives all its bytes.
template <std::size_t N>
std::string HandOffText(const char (&field)[N]) {
    // N comes from the array type, so a plain pointer does not compile and the bound always
    // matches the field.
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    // The explicit length keeps the string from reading on into the next field when no NUL was
    // found.
    return std::string(field, n);
}

// Writes a text with its NUL, cut to the array's size less one; a cut never splits a
// double-byte (CP949) character.
template <std::size_t N>
void SetHandOffText(char (&field)[N], const std::string& text) {
    // A text of exactly N - 1 bytes is copied whole; only a longer one needs the walk below.
    std::size_t n = text.size();
    if (n > N - 1) {
        // Character boundaries can only be found from the start, as the second byte of a pair may
        // itself look like a first byte.
        n = 0;
        while (n < N - 1) {
            // char may be signed, and then bytes from 0x80 up would be negative and fail the range
            // test.
            const auto c = static_cast<unsigned char>(text[n]);
            const std::size_t step = (c >= 0x81 && c <= 0xFE) ? 2 : 1;
            // With N = 13, eleven ASCII letters followed by a double-byte character stop here: 11
            // + 2 exceeds 12, so 11 bytes are kept and the NUL goes to index 11.
            if (n + step > N - 1) break;
            n += step;
        }
    }
    // copy writes no NUL of its own. Bytes behind the one stored next keep their earlier contents,
    // which HandOffText does not read.
    text.copy(field, n);
    field[n] = '\0';
}
