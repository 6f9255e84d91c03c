#include "CPatchScript.h"

#include "CPatch.h"
#include "CTokenizer.h"
#include "Errors.h"

#include <plat/fsops.h>

#include <algorithm>
#include <cstdint>

bool CPatchScript::Load() {
    if (!m_pPatch) return false;
    std::string path;
    try {
        path = m_pPatch->GetFullPath("Patch\\Script");
    } catch (Error&) {
        return false;
    }
    plat::RandomAccessFile f;
    if (f.Open(path, plat::RandomAccessFile::Mode::Read) != 0) return false;
    std::string text;
    std::vector<std::uint8_t> buf(1 << 14);
    for (;;) {
        std::int64_t n = f.Read(buf);
        if (n < 0) return false;
        if (n == 0) break;
        text.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
    }
    return Parse(text);
}

bool CPatchScript::Parse(const char* text, std::size_t length) {
    std::size_t pos = 0;
    while (pos < length) {
        std::size_t end = pos;
        while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
        std::string line(text + pos, end - pos);
        pos = end + 1;  // every CR or LF ends a line; the empty line between CR and LF is skipped
        if (line.size() > kMaxLineLength) return false;
        if (!ParseLine(line)) return false;
    }
    return true;
}

bool CPatchScript::ParseLine(const std::string& line) {
    if (!line.empty() && line[0] == ';') return true;
    std::vector<std::string> tokens;
    if (!TokenizeScriptLine(line, tokens)) return false;
    if (tokens.empty()) return true;
    // An embedded NUL would cut the line short when written back.
    if (line.find('\0') != std::string::npos) return false;
    std::unique_ptr<CPatchAction> action = CreatePatchAction(tokens[0]);
    if (!action || !action->Parse(line)) return false;
    action->SetSaveScript(true);
    AddAction(std::move(action));
    return true;
}

std::string CPatchScript::FormatAll() const {
    std::string text;
    for (auto& a : m_vActions) {
        std::string line;
        a->Format(line);
        text += line;
    }
    return text;
}

bool CPatchScript::Save() {
    if (!m_pPatch) return false;
    std::string path;
    try {
        path = m_pPatch->GetFullPath("Patch\\Script");
    } catch (Error&) {
        return false;
    }
    std::string text = FormatAll();
    CPatch::NamedLockGuard guard(m_pPatch->PatchMutex());
    // Written beside and renamed over, so that a run killed while saving leaves a whole script.
    std::string temp = path + ".new";
    plat::RandomAccessFile f;
    if (f.Open(temp, plat::RandomAccessFile::Mode::CreateTruncate) != 0) return false;
    bool ok = f.Write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) == 0;
    f.Close();
    if (!ok || plat::ReplaceFile(temp, path) != 0) {
        plat::RemoveFile(temp);
        return false;
    }
    return true;
}

namespace {
// The sizes come from the script: a sum past what 64 bits hold stands for more than any disk has.
std::int64_t AddSizes(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}
}  // namespace

std::int64_t CPatchScript::SpaceNeed() const {
    std::int64_t sum = 0;
    std::int64_t most = 0;
    for (auto& a : m_vActions) {
        std::int64_t lasting = 0, peak = 0;
        a->SpaceNeed(lasting, peak);
        most = std::max(most, AddSizes(sum, peak));
        sum = AddSizes(sum, lasting);
    }
    // The factor is applied in single precision, as the scripts' authors have always had it.
    const float need = static_cast<float>(most) * 1.2f;
    if (need >= 9223372036854775808.0f) return INT64_MAX;
    return static_cast<std::int64_t>(need);
}
