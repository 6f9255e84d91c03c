// The developer login: without the portal's launcher the client logs its players in itself, at
// a login server named on the command line, with test accounts read from "selfdebug.txt".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "plat/dialog.h"

class CReceivedPacketBase;

struct DevAccount {
    std::string strId;        // at most 12 characters
    std::string strPassword;  // at most 8 characters
};

struct DevAccountTable {
    static constexpr int kMaxRecords = 6;
    static constexpr std::size_t kMaxId = 12;
    static constexpr std::size_t kMaxPassword = 8;
    static constexpr std::uint16_t kLoginPort = 3838;

    DevAccount aRecords[kMaxRecords][2];
    int nRecords = 0;
    // The login server; the file may name its own with a first line "server <address> <port>".
    std::uint32_t dwAddress = 0;
    std::uint16_t wPort = kLoginPort;
};

// Reads the account file: records of "n" (1 or 2) and n pairs of id and password, separated by
// white space, up to the end of the file, the first n that is not 1 or 2, or six records.
// Over-long ids and passwords are cut to their fields' widths. False when the file is missing
// or holds no record.
bool ReadDevAccounts(const char* pszPath, DevAccountTable& table);

// The quick-login form without its screen: the four fields, the record buttons and the OK check.
class DevLoginModel {
public:
    static constexpr std::size_t kFieldLimit = 30;
    static constexpr int kOk = 1, kCancel = 2;

    explicit DevLoginModel(const DevAccountTable& table) : m_table(table) {}

    // Record button k (0..5): the record's accounts, or four empty fields when there is none.
    void FillFromRecord(int k);
    // OK: false (the form stays) when the 1P id is empty; else the local players are set.
    bool Accept();

    std::string strId1, strPassword1, strId2, strPassword2;
    const DevAccountTable& Table() const { return m_table; }

private:
    const DevAccountTable& m_table;
};

// The form's screen: kOk or kCancel.
class DevLoginUi {
public:
    virtual ~DevLoginUi() = default;
    virtual int Run(DevLoginModel& model) = 0;
};
void SetDevLoginUi(std::unique_ptr<DevLoginUi> ui);

// The "Quick Login" dialog in a window of its own (what the client shows). Where no window can
// be opened it says so on standard error and asks on the terminal instead.
class DevLoginWindowUi : public DevLoginUi {
public:
    // Control ids of the dialog.
    static constexpr int kId1 = 1000, kPassword1 = 1001, kId2 = 1002, kPassword2 = 1003;
    static constexpr int kRecord1 = 1004;  // .. 1009
    static constexpr int kOkButton = 1010, kCancelButton = 1011;

    int Run(DevLoginModel& model) override;
    // The dialog procedure: focus, record buttons, OK and Cancel.
    static void DialogProc(DevLoginModel& model, plat::dialog::Dialog& dialog, std::uint32_t message, int id);
};

// The text form on standard input and output: a record number (1..6), "i" to type the accounts,
// or "q" to cancel. A password typed at a terminal is not shown.
class DevLoginConsoleUi : public DevLoginUi {
public:
    int Run(DevLoginModel& model) override;
};

// The result of reading a login answer (game packet 3).
enum class LoginAnswer { Ignored, Accepted, Refused };
// Reads a login answer and, when it is a success for nPlayers players, stores it in the local
// player info and the share context. strMessage receives the text of a refusal.
LoginAnswer HandleLoginAnswer(CReceivedPacketBase& packet, int nPlayers, std::string& strMessage);

// The text of a game server answer (packet 7) result other than 1.
const char* GameServerFailureText(int nResult);

// The whole login; true when a game server was obtained (its address is then the network
// facade's server and written into the hand-off block).
bool DevLogin(const DevAccountTable& table);
// Reads the account file of the working folder and logs in; what the application installs.
bool RunDeveloperLogin(std::uint32_t dwCommandLineAddress);

// The 100 ms pause between attempts (tests replace it).
void SetDevLoginPause(std::function<void(std::uint32_t)> pause);
