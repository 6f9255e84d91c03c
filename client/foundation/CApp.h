// The application base: Init, Run and Exit frame the whole run; the base starts and ends the
// memory manager and the socket layer.
#pragma once

#include <cstdint>

#include "Common/CObject.h"

class CMemMan;

class CApp : public CNamedObject {
public:
    CApp(const char* pszName, void* hInstance);
    ~CApp() override;

    virtual bool Init();
    virtual bool Run();
    virtual void Exit();

    void* GetInstanceHandle() const { return m_hInstance; }
    std::uint32_t IsRunning() const { return m_bRunning; }

protected:
    void* m_hInstance;
    std::uint32_t m_bRunning = 0;
    CMemMan* m_pMemMan = nullptr;
};
