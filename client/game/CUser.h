// The record of one user as the front end builds it from a packet and hands it to the room
// model, which owns it from then on.
#pragma once

#include "Common/CObject.h"

#include <cstdint>

class CUser : public CNamedObject {
public:
    static constexpr int kBallStyles = 12;  // one per ball kind 0..11
    static constexpr int kDecorations = 5;  // the five slot decoration layers

    CUser() {
        for (auto& s : m_anBallStyle) s = -1;
    }
    ~CUser() override = default;

    // The style in which the balls of this user's board are drawn; -1 (the default pictures)
    // for a kind without a style entry.
    std::int32_t BallStyle(int nKind) const { return nKind >= 0 && nKind < kBallStyles ? m_anBallStyle[nKind] : -1; }

    std::uint32_t m_dwSerial = 0;
    std::int32_t m_nGrade = 0;
    std::int32_t m_nLevel = 0;
    std::int32_t m_nExperience = 0;
    std::int32_t m_nMoney = 0;
    std::int32_t m_anDecoration[kDecorations] = {};
    std::int32_t m_anBallStyle[kBallStyles];
};
