// The notice texts the lobby shows as the first line of its message view: one is picked each
// time a lobby is entered, the first at random, then the following ones in turn.
#pragma once

#include <string>
#include <vector>

#include "Common/CObject.h"
#include "Common/TSingleton.h"

class CGameNoticeMessage : public CObject, public TSingleton<CGameNoticeMessage> {
public:
    explicit CGameNoticeMessage(int nGameId = 50);
    ~CGameNoticeMessage() override;

    void Reset() { m_vecNotices.clear(); }
    void Add(const std::string& strText) { m_vecNotices.push_back(strText); }
    // Empty text for an empty list; else notice (position mod count), and the position moves on.
    std::string PickNext();

    // The shared pick position: unset (-1) until the first pick, which starts at rand().
    static void ResetPickPosition();
    static void SetPickPosition(unsigned nPosition);

    std::vector<std::string> m_vecNotices;
};
