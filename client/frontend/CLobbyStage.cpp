#include "CLobbyStage.h"

#include "CGameNoticeMessage.h"
#include "CSendPacket.h"

int CLobbyStage::Enter(const char* pszName) {
    CStage::Enter(pszName);
    m_strNoticeLine.clear();
    if (CGameNoticeMessage* notices = CGameNoticeMessage::GetInstance()) m_strNoticeLine = notices->PickNext() + "\n";
    CSendPacket ready(kPacketLobbyReady);
    ready.Send();
    return 1;
}
