// The mouse cursor that the game draws itself, last in every frame, from an image: frame 0 the
// normal arrow, frame 1 the pressed hand.
#pragma once

#include <cstdint>

#include "Common/CObject.h"
#include "Common/TSingleton.h"

class CDataI16;
class CGraph;

class CCursor : public CObject, public TSingleton<CCursor> {
public:
    explicit CCursor(CDataI16* pImage);
    ~CCursor() override;

    static CCursor* Instance() { return GetInstance(); }

    // Shape 0 normal, 1 pressed; -1 draws nothing.
    void SetShape(std::int32_t nShape);
    void Draw(CGraph& graph);

    // Forgets the position seen last (shared by every cursor; for a new run and for tests).
    static void ResetLastPosition();

    CDataI16* m_pImage;
    std::uint32_t m_dwLastMove = 0;
    std::uint32_t m_bAutoHide = 0;
    std::uint32_t m_bShown = 1;
    std::int32_t m_nShape = 0;
    std::int32_t m_nFrame = 0;
    std::int32_t m_nWidth = 0;
    std::int32_t m_nHeight = 0;
};

// CCursor::SetShape on the one cursor, when it exists.
void SetCursorShape(std::int32_t nShape);
