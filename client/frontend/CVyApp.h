// The game client's application object: Init creates every service in one fixed order, Run runs
// the main loop, Exit destroys the services and tells the launcher how the run ended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Common/ClientShare/HandOffBlock.h"
#include "Common/TSingleton.h"
#include "CApp.h"

// Process-wide values of the application.
inline constexpr std::size_t kCommandLineSize = 256;
extern char g_szCommandLine[kCommandLineSize];  // without a launcher: the game server's dotted address
extern std::int32_t g_fQuit;                    // quit flag of the main loop

// Copies the command line into g_szCommandLine, cut to 255 characters.
void SetCommandLine(const std::string& strCommandLine);
// A dotted IPv4 address ("a.b.c.d", each part 0..255 in at most three digits) into a host-order
// address; false for any other text.
bool ParseDottedAddress(const char* psz, std::uint32_t& dwAddress);
// Sets the quit flag (and the window system's, once it exists).
void SetQuitFlag();
bool IsQuitFlagSet();
// Connects the network layer to the front end: quit flag, notices, message boxes, channel list
// and local players.
void InstallFrontEndLink();
// The member-service domain (behind the "@" of a member address) from the setting "MemberDomain"
// of the game's key; the portal's own domain when it is not set.
void ApplyMemberDomainSetting();
// Says once on stderr and in the debug output when the download agent library cannot be used.
void ReportDownloadAgent();

class CVyApp : public CApp, public TSingleton<CVyApp> {
public:
    static constexpr const char* kAppName = "HF Kestrin";
    static constexpr const char* kSettingsFile = "filesetting.txt";
    static constexpr std::uint16_t kDefaultGamePort = 3838;
    static constexpr std::uint8_t kDefaultGameId = 1;

    explicit CVyApp(void* hInstance);
    ~CVyApp() override;

    static CVyApp* Instance() { return GetInstance(); }

    bool Init() override;
    bool Run() override;
    void Exit() override;

    // Reads "filesetting.txt" of the working folder into the hand-off record's fullscreen flag.
    void ReadFileSettings();
    // The reader itself: a missing file changes nothing.
    static void ReadFileSettings(const char* pszPath, std::uint8_t& byFullscreen);

    HandOffBlock* GetHandOffBlock() { return &m_HandOff; }
    bool IsLauncherAttached() const;

    // The developer login of the run without a launcher: reads the account file and logs in.
    // Until it is installed there is no developer login, and a run without a launcher ends.
    using DevLogin = std::function<bool()>;
    static void SetDeveloperLogin(DevLogin login);

    // Why Init stopped early (empty when it did not): the run then ends with a failure.
    const std::string& GetStartFailure() const { return m_strStartFailure; }

private:
    void OpenPacks(bool fLauncher);
    void LoadStringTable();
    void StopInit(const std::string& strWhy);

    HandOffBlock m_HandOff;
    std::string m_strStartFailure;
    bool m_fTimerPeriod = false;
};
