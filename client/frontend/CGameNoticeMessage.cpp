/*
 * Hands out notice texts in turn from a position that all instances share, starting at a random
 * one when none has been set.
 */
#include "CGameNoticeMessage.h"

#include <cstdlib>

namespace {

bool g_fPickSet = false;
unsigned g_nPickPosition = 0;

}  // namespace

CGameNoticeMessage::CGameNoticeMessage(int /*nGameId*/) { Reset(); }

CGameNoticeMessage::~CGameNoticeMessage() = default;

void CGameNoticeMessage::ResetPickPosition() { g_fPickSet = false; }

void CGameNoticeMessage::SetPickPosition(unsigned nPosition) {
    g_nPickPosition = nPosition;
    g_fPickSet = true;
}

std::string CGameNoticeMessage::PickNext() {
    const std::size_t n = m_vecNotices.size();
    if (n == 0) return {};
    if (!g_fPickSet) SetPickPosition(static_cast<unsigned>(std::rand()));
    // With 3 notices, position 7 picks index 1 and stores 2.
    const std::size_t k = g_nPickPosition % n;
    g_nPickPosition = static_cast<unsigned>(k + 1);
    return m_vecNotices[k];
}
