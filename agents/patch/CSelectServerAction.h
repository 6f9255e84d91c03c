// The server choice (kind 10): one ICMP echo to every update server at once; the first server
// in list order whose full echo has come back is chosen (echoes back at the same moment go to the
// earlier server). Made by the procedure only, never written to a script file.
#pragma once

#include "CPatchAction.h"

#include <string>

class CSelectServerAction : public CPatchAction {
public:
    static constexpr std::uint32_t kEchoTimeoutMs = 10000;
    static constexpr std::size_t kPatternSize = 256;
    // How long after the first full echo an earlier server's echo still counts as come back at
    // the same moment.
    static constexpr std::uint32_t kNearTieMs = 200;

    CSelectServerAction() { m_bSaveScript = false; }

    bool Parse(const std::string&) override { return false; }
    void Format(std::string& out) const override { out.clear(); }
    void Execute(CPatchInfo* info, CPatchScript* script) override;
    int Kind() const override { return kActionSelectServer; }
    void ErrorText(std::string& out) const override { out = "Cannot connect to the update server"; }

    const std::string& ChosenUrl() const { return m_sChosenUrl; }

    // The host part of a server URL ("localhost" for file:// URLs); empty when it has none.
    static std::string HostOfUrl(const std::string& url);

private:
    std::string m_sChosenUrl;
};
