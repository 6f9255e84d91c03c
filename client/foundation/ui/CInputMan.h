// The game client's text-input service. It sees every message of the main window first and
// turns input-method compositions, characters and the editing keys into calls of the focused
// edit control, which registers itself here when it gets the keyboard focus.
#pragma once

#include <cstdint>
#include <string>

#include "Common/CObject.h"
#include "Common/TSingleton.h"
#include "plat/input.h"

class CCtrlEditORG;

class CInputMan : public CObject, public TSingleton<CInputMan> {
public:
    CInputMan();
    ~CInputMan() override;

    static CInputMan* Instance() { return GetInstance(); }
    static bool HasInstance() { return GetInstance() != nullptr; }

    void Init();
    // True when the message is handled; the window procedure then returns `result`.
    bool OnMessage(plat::WindowHandle hWnd, std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam,
                   std::intptr_t& result);

    void SetFocusEdit(CCtrlEditORG* pEdit);
    CCtrlEditORG* GetFocusEdit() const { return m_pFocusEdit; }
    void CancelComposition();
    std::int32_t GetCompositionCursor() const;
    // Composition information of a kind (GCS_COMPCLAUSE, GCS_RESULTCLAUSE, ...) into buffer;
    // returns the bytes written. This input method reports no clauses.
    std::int32_t GetCompositionData(std::uint32_t kind, void* pBuffer, std::uint32_t nSize) const;
    // At most 255 bytes of the composition string of that kind.
    void ReadCompositionString(std::uint32_t kind, std::string& out) const;

private:
    void OnComposition(std::uint32_t wParam, std::uint32_t lParam);
    bool OnEditingKey(std::uint32_t vk);

    std::uint32_t m_bLeadBytePending = 0;
    CCtrlEditORG* m_pFocusEdit = nullptr;
    plat::input::CompositionRecord m_current;  // of the composition message being handled
};
