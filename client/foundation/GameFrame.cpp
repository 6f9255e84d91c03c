/*
 * Packs a payload into a frame and unpacks it again without keeping any state: the caller supplies
 * mode, key and counter, and both directions of the codec need the same three values.
 * FrameSizeFromHead gives the whole length from the head, and DecodeFrame then wants the complete
 * frame. The codec neither writes nor checks frame[0]; the last two functions compute that
 * sequence byte.
 */
#include "GameFrame.h"

#include "PacketField.h"
#include "Common/Crc32.h"

#include <protocol/gamesrv.h>

namespace gs = proto::gamesrv;

std::uint32_t FrameHeadSize(std::uint32_t mode) {
    // The 7 counts 3 bytes before the payload and 4 CRC bytes behind it, so a masked payload of 5
    // bytes makes a frame of 12.
    return mode == kFrameModeMasked ? 7 : 3;
}

std::uint32_t FrameSize(std::uint32_t mode, std::uint32_t n) {
    if (mode == kFrameModePlain) return n + 3;
    if (mode == kFrameModeMasked) return n + 7;
    return 0;
}

std::uint32_t FrameSizeFromHead(std::uint32_t mode, const std::uint8_t* head) {
    if (mode == kFrameModeMasked) return std::uint32_t(PeekMaskedWord(head + 1)) + 7;
    return std::uint32_t(PeekWord(head + 1)) + 3;
}

bool IsValidFrameKey(std::uint32_t key) { return key < gs::KEY_ROWS; }

bool EncodeFrame(std::uint32_t mode, std::uint32_t key, std::uint32_t counter,
                 const std::uint8_t* payload, std::uint32_t n, std::uint8_t* frame) {
    if (n == 0 || n > kMaxFramePayload || !IsValidFrameKey(key)) return false;
    if (mode == kFrameModePlain) {
        PokeWord(frame + 1, static_cast<std::uint16_t>(n));
        CopyBytes(frame + 3, payload, n);
        // Key 2 with type byte 0x10 reads entry 2 * 256 + 16 = 528.
        if (counter != 0) frame[3] = gs::TYPE_SUBST[key * 256 + payload[0]];
        return true;
    }
    if (mode == kFrameModeMasked) {
        PokeMaskedWord(frame + 1, static_cast<std::uint16_t>(n));
        ScrambleBytes(counter, payload, frame + 3, n);
        PokeDWord(frame + 3 + n, Crc32(counter, payload, n));
        return true;
    }
    return false;
}

bool DecodeFrame(std::uint32_t mode, std::uint32_t key, std::uint32_t counter,
                 const std::uint8_t* frame, std::uint32_t frame_size, std::uint8_t* payload_out) {
    if (!IsValidFrameKey(key)) return false;
    const std::uint32_t head = FrameHeadSize(mode);
    if (mode != kFrameModePlain && mode != kFrameModeMasked) return false;
    // Refuses an empty payload and keeps the subtraction below from wrapping.
    if (frame_size <= head) return false;
    const std::uint32_t n = frame_size - head;
    if (n > kMaxFramePayload) return false;
    if (mode == kFrameModePlain) {
        CopyBytes(payload_out, frame + 3, n);
        if (counter != 0) payload_out[0] = gs::TYPE_SUBST_INV[key * 256 + payload_out[0]];
        return true;
    }
    UnscrambleBytes(counter, frame + 3, payload_out, n);
    // The CRC covers the plain bytes, so unscrambling comes first; on a mismatch payload_out has
    // already been overwritten.
    return Crc32(counter, payload_out, n) == PeekDWord(frame + 3 + n);
}

std::uint8_t SequenceByte(std::uint32_t counter, std::uint32_t base, std::uint32_t adjust,
                          std::uint32_t key, std::uint32_t step) {
    if (step == 0) return static_cast<std::uint8_t>(base);
    return static_cast<std::uint8_t>((counter + base) ^ (adjust + key));
}

std::uint32_t KeyFromSequenceByte(std::uint32_t counter, std::uint32_t base, std::uint32_t adjust,
                                  std::uint8_t seq) {
    // Undoes SequenceByte for a step other than 0: counter 5, base 10, adjust 3 and key 7 give 15
    // ^ 10 = 5, and back, 15 ^ 5 = 10, less 3, is 7.
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>((counter + base) ^ seq) - adjust);
}
