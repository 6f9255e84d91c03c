/*
 * Brings up the memory manager and then the socket layer in Init and takes them down in reverse in
 * Exit; the destructor releases neither, so a run that called Init must also call Exit.
 */
#include "CApp.h"

#include <cstdlib>
#include <ctime>

#include "CSocket.h"
#include "Common/CMemMan.h"

CApp::CApp(const char* pszName, void* hInstance) : CNamedObject(pszName), m_hInstance(hInstance) {}

CApp::~CApp() = default;

bool CApp::Init() {
    m_bRunning = 1;
    EmptyHook();
    // No stream: the manager's reports go to the debugger output.
    m_pMemMan = new CMemMan(nullptr);
    SocketStartup();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return true;
}

bool CApp::Run() {
    m_bRunning = 1;
    return true;
}

void CApp::Exit() {
    SocketCleanup();
    if (m_pMemMan != nullptr) {
        delete m_pMemMan;
        m_pMemMan = nullptr;
    }
    EmptyHook();
    m_bRunning = 0;
}
