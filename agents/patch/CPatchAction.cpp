/*
 * Keeps an action's state and progress and turns the state field of a script line into a number
 * and back, so a state that StateSuffix writes must be one that ParseState accepts.
 */
#include "CPatchAction.h"

#include "CPatch.h"
#include "CPatchScript.h"
#include "Errors.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <plat/fs.h>

namespace {

std::int32_t Clamp32(std::int64_t v) {
    // A total of 3000000000 is reported as 2147483647 instead of wrapping to a negative number.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

}  // namespace

void CPatchAction::SetState(int state, CPatchScript* script) {
    // Stored first, so that the script is saved with the new state.
    m_nState = state;
    if (m_bSaveScript && script) script->Save();
}

void CPatchAction::SetTotal(std::int64_t total) { m_nTotal = Clamp32(total); }
void CPatchAction::SetDone(std::int64_t done) { m_nDone = Clamp32(done); }

bool CPatchAction::ParseInt(const std::string& token, std::int64_t& out) {
    if (token.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(token.c_str(), &end, 10);
    // strtoll stops at the first character it cannot use, so "12x" fails the end check; overflow
    // shows in errno, which is why it is cleared above.
    if (errno != 0 || end != token.c_str() + token.size()) return false;
    out = v;
    return true;
}

bool CPatchAction::ParseState(const std::string& token, std::atomic<int>& state) {
    std::int64_t v = 0;
    if (!ParseInt(token, v)) return false;
    if (v != kStateNew && v != kStateDone && v != 10 && v != 20) return false;
    state = static_cast<int>(v);
    return true;
}

std::string CPatchAction::StateSuffix(int state) {
    return state == kStateNew ? std::string() : StrPrintf(" %d", state);
}

std::int64_t CPatchAction::SizeAsNamed(const std::string& name) const {
    if (!m_pPatch) return 0;
    try {
        return static_cast<std::int64_t>(plat::FileSize(m_pPatch->GetFullPath(name)).value_or(0));
    } catch (Error&) {
        return 0;
    }
}
