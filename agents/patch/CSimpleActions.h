// The one-step actions of a patch script: Execute (14), Erase (16), Move (17), Restart (18).
// Each has the states new and done, a total of 1.
#pragma once

#include "CPatchAction.h"

#include <vector>

class CExecuteAction : public CPatchAction {
public:
    CExecuteAction() { SetTotal(1); }
    bool Parse(const std::string& line) override;
    void Format(std::string& out) const override;
    void Execute(CPatchInfo* info, CPatchScript* script) override;
    int Kind() const override { return kActionExecute; }
    void ErrorText(std::string& out) const override { out.clear(); }

    const std::string& CommandLine() const { return m_sCommandLine; }
    // The program and its argv: "#EXE" and "#DAT" replaced, the program made a full path
    // inside the installation. Throws Win32Error for a program outside it.
    std::vector<std::string> BuildArgv(const CPatchInfo& info, const CPatch& patch, std::string& program) const;

private:
    std::string m_sCommandLine;
};

class CEraseAction : public CPatchAction {
public:
    CEraseAction() { SetTotal(1); }
    bool Parse(const std::string& line) override;
    void Format(std::string& out) const override;
    void Execute(CPatchInfo* info, CPatchScript* script) override;
    int Kind() const override { return kActionErase; }
    void ErrorText(std::string& out) const override;

private:
    std::string m_sFile;
};

class CMoveAction : public CPatchAction {
public:
    CMoveAction() { SetTotal(1); }
    bool Parse(const std::string& line) override;
    void Format(std::string& out) const override;
    void Execute(CPatchInfo* info, CPatchScript* script) override;
    int Kind() const override { return kActionMove; }
    void ErrorText(std::string& out) const override;

private:
    std::string m_sFrom;
    std::string m_sTo;
};

class CRestartAction : public CPatchAction {
public:
    static constexpr char kUpdater[] = ".\\Rellix.exe";

    CRestartAction() { SetTotal(1); }
    bool Parse(const std::string& line) override;
    void Format(std::string& out) const override;
    void Execute(CPatchInfo* info, CPatchScript* script) override;
    int Kind() const override { return kActionRestart; }
    void ErrorText(std::string& out) const override {
        out = "Restart the computer to continue the patching process.";
    }
};
