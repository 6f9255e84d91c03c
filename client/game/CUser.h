// The record of one user as the front end builds it from a packet and hands it to the room
// model, which owns it from then on.
#pragma once

#include "Common/CObject.h"

#include <algorithm>
#include <cstdint>
#include <string>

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

    // The values of a player's entry into a room slot. The decorations and the ball styles are
    // copied only when given.
    void Fill(std::uint32_t dwSerial, const std::string& strName, std::uint32_t nAttribute, std::uint32_t nLevel,
              std::uint32_t dwWordB, std::uint32_t dwValueA, std::uint32_t dwValueB, std::uint32_t dwWordC,
              const std::int32_t* pDecorations, const std::int32_t* pBallStyles) {
        m_dwSerial = dwSerial;
        SetName(strName);
        m_nGrade = static_cast<std::int32_t>(nAttribute);
        m_nLevel = static_cast<std::int32_t>(nLevel);
        m_dwWordB = dwWordB;
        m_nExperience = static_cast<std::int32_t>(dwValueA);
        m_nMoney = static_cast<std::int32_t>(dwValueB);
        m_dwWordC = dwWordC;
        if (pDecorations != nullptr) std::copy_n(pDecorations, kDecorations, m_anDecoration);
        if (pBallStyles != nullptr) std::copy_n(pBallStyles, kBallStyles, m_anBallStyle);
    }

    std::uint32_t m_dwSerial = 0;
    std::int32_t m_nGrade = 0;
    std::int32_t m_nLevel = 0;
    std::int32_t m_nExperience = 0;
    std::int32_t m_nMoney = 0;
    std::uint32_t m_dwWordC = 0;  // kept as the server sent them, not read by this client
    std::uint32_t m_dwWordB = 0;
    std::int32_t m_anDecoration[kDecorations] = {};
    std::int32_t m_anBallStyle[kBallStyles];
};
