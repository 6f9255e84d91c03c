/*
 * Animates and draws game objects from named templates. The library indexes the names of its
 * description tables, builds a template when its name is first asked for and caches it for all
 * objects that use it. An object holds its template through a counted reference and keeps its own
 * state, frame index, counter and positions. Update lets the template step that cursor; the draw
 * calls also go to the template, which checks the cursor, asks the object for its interpolated
 * position and passes the frame on.
 */
#include "CGameObject.h"

#include "CData.h"
#include "CGraph.h"
#include "Common/CDebugOutput.h"
#include "Common/CException.h"
#include "Common/Utility.h"

#include <cmath>
#include <cstring>

namespace {

constexpr std::uint32_t kNameLengthLimit = 128;  // names and image names are 0..127 bytes
constexpr std::uint32_t kTickMs = 30;

// A little-endian reader that knows where its data ends.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n, std::size_t pos = 0) : m_p(p), m_n(n), m_pos(pos) {}
    bool U32(std::uint32_t& v) {
        if (!Has(4)) return false;
        // The top byte is widened to unsigned before its shift, since a value of 0x80 or more
        // would not fit a signed int. The bytes 2C 01 00 00 give 300.
        v = m_p[m_pos] | m_p[m_pos + 1] << 8 | m_p[m_pos + 2] << 16 | static_cast<std::uint32_t>(m_p[m_pos + 3]) << 24;
        m_pos += 4;
        return true;
    }
    bool Bytes(std::uint32_t n, std::string& out) {
        if (!Has(n)) return false;
        out.assign(reinterpret_cast<const char*>(m_p + m_pos), n);
        m_pos += n;
        return true;
    }
    // Written as a subtraction so that a huge n cannot wrap the sum; the first test keeps the
    // subtraction from going below zero. With 12 bytes and position 10, a request for 4 fails
    // because only 2 are left.
    bool Has(std::uint64_t n) const { return m_pos <= m_n && n <= m_n - m_pos; }

private:
    const std::uint8_t* m_p;
    std::size_t m_n;
    std::size_t m_pos;
};

}  // namespace

// ---- CTemplateRef ------------------------------------------------------------------------------

void CTemplateRef::Reset(CGameObjectTemplate* pTemplate) {
    // Hold the new one first: resetting to the same template must not free it in between.
    if (pTemplate) ++pTemplate->m_nHolders;
    CGameObjectTemplate* pOld = m_pTemplate;
    m_pTemplate = pTemplate;
    // A template without holders normally stays in the library's cache until Clear. Only one that
    // the library's destructor has orphaned is deleted here, by its last holder.
    if (pOld && --pOld->m_nHolders == 0 && pOld->m_fOrphaned) delete pOld;
}

// ---- CGameObject -------------------------------------------------------------------------------

void CGameObject::Dump(CDebugOutput& out) const {
    out.WriteText("m_fValid = ").WriteInt(static_cast<std::int32_t>(m_fValid)).WriteText("\n");
    out.WriteText("m_nState = ").WriteInt(m_nState).WriteText("\n");
    out.WriteText("m_nIndex = ").WriteInt(m_nIndex).WriteText("\n");
    out.WriteText("m_nCounter = ").WriteInt(m_nCounter).WriteText("\n");
    out.WriteText("m_nX = ").WriteInt(m_nX).WriteText("\n");
    out.WriteText("m_nY = ").WriteInt(m_nY).WriteText("\n");
    out.WriteText("m_nLastUpdateX = ").WriteInt(m_nLastUpdateX).WriteText("\n");
    out.WriteText("m_nLastUpdateY = ").WriteInt(m_nLastUpdateY).WriteText("\n");
    out.WriteText("Template = ").WriteText(m_pTemplate ? m_pTemplate->GetName().c_str() : "").WriteText("\n");
}

// Either value also forgets the last position, so an object put to new use appears in its place
// instead of sliding in from where it was.
void CGameObject::SetValid(std::uint32_t fValid) {
    m_fValid = fValid;
    m_nLastUpdateX = kNoPosition;
    m_nLastUpdateY = kNoPosition;
}

void CGameObject::Draw(CGraph& graph) {
    if (m_pTemplate) m_pTemplate->DrawFrame(graph, *this);
}

void CGameObject::DrawFilled(CGraph& graph, std::uint16_t wColour) {
    if (m_pTemplate) m_pTemplate->DrawFilledFrame(graph, *this, wColour);
}

void CGameObject::DrawAlpha(CGraph& graph, std::uint32_t nAlpha) {
    if (m_pTemplate) m_pTemplate->DrawAlphaFrame(graph, *this, nAlpha);
}

void CGameObject::DrawSecondary(CGraph& graph) {
    if (m_pTemplate) m_pTemplate->DrawSecondaryFrame(graph, *this);
}

void CGameObject::DrawShadow(CGraph&) {
    if (m_pTemplate) m_pTemplate->DrawShadow(*this);
}

int CGameObject::Update() { return m_pTemplate ? m_pTemplate->StepAnimation(*this) : 0; }

void CGameObject::SetPosition(std::int32_t x, std::int32_t y) {
    m_nX = x;
    m_nY = y;
}

// The saved point is where GetDrawPosition starts its slide, so it has to be taken before
// SetPosition moves the object.
void CGameObject::SavePosition() {
    m_nLastUpdateX = m_nX;
    m_nLastUpdateY = m_nY;
}

void CGameObject::ForgetPosition() {
    m_nLastUpdateX = kNoPosition;
    m_nLastUpdateY = kNoPosition;
}

void CGameObject::ForgetX() { m_nLastUpdateX = kNoPosition; }

void CGameObject::ForgetY() { m_nLastUpdateY = kNoPosition; }

bool CGameObject::SetTemplate(const char* pszName) {
    CGameObjectTemplateLib* pLib = CGameObjectTemplateLib::Instance();
    // An unknown name also drops the template held so far. State, index and counter stay as they
    // were and may not fit the new template, which is why StepAnimation and CurrentFrame test them
    // each time.
    m_pTemplate = pLib ? pLib->GetTemplate(pszName) : nullptr;
    return m_pTemplate != nullptr;
}

// Slides from the saved position to the current one over the 30 ms after a tick. With x saved at
// 80 and now 100, a frame 15 ms after the tick has k = 15 and f = 0.5, so it is drawn at 90; at 30
// ms k is 0 and it is drawn at 100.
void CGameObject::GetDrawPosition(std::int32_t& x, std::int32_t& y) const {
    const bool fStillX = m_nLastUpdateX == kNoPosition || m_nLastUpdateX == m_nX;
    const bool fStillY = m_nLastUpdateY == kNoPosition || m_nLastUpdateY == m_nY;
    if (fStillX && fStillY) {
        x = m_nX;
        y = m_nY;
        return;
    }
    std::uint32_t k = VyFrameClock::s_nTickTime - VyFrameClock::s_nFrameTime + kTickMs;
    // The sum is unsigned: a frame 40 ms after the tick gives -10, which wraps to a huge number.
    // Such late frames, and those timed before the tick, use the current position.
    if (k > kTickMs) k = 0;
    const double f = k * (1.0 / 30.0);
    auto slide = [f](std::int32_t cur, std::int32_t last) {
        // One axis can be forgotten while the other still slides; it then stays at its current
        // value.
        if (last == kNoPosition) return cur;
        return cur + static_cast<std::int32_t>(std::trunc((static_cast<double>(last) - cur) * f));
    };
    x = slide(m_nX, m_nLastUpdateX);
    y = slide(m_nY, m_nLastUpdateY);
}

// ---- CGameObjectTemplate -----------------------------------------------------------------------

int CGameObjectTemplate::StepAnimation(CGameObject& obj) {
    if (obj.m_nState < 0 || obj.m_nState >= static_cast<std::int32_t>(m_states.size())) return 0;
    const auto& frames = m_states[static_cast<std::size_t>(obj.m_nState)].frames;
    // A state without frames, or a cursor past its frames, has nothing to step.
    if (frames.empty() || obj.m_nIndex < 0 || obj.m_nIndex >= static_cast<std::int32_t>(frames.size())) return 0;
    const TemplateFrame& frame = frames[static_cast<std::size_t>(obj.m_nIndex)];
    if (frame.nDuration == -1) {
        // The counter goes on rising although the frame never changes.
        ++obj.m_nCounter;
        return 1;
    }
    ++obj.m_nCounter;
    // The counter is raised before this test, so a duration of 0 lasts one tick, just like 1.
    if (obj.m_nCounter < frame.nDuration) return 4;
    obj.m_nCounter = 0;
    ++obj.m_nIndex;
    if (obj.m_nIndex < static_cast<std::int32_t>(frames.size())) return 3;
    obj.m_nIndex = 0;
    return 2;
}

// Both outputs may be used only after true; pImage can already be set when the frame number is
// refused.
bool CGameObjectTemplate::CurrentFrame(const CGameObject& obj, CDataI16*& pImage, int& nFrame) const {
    if (obj.m_nState < 0 || obj.m_nState >= static_cast<std::int32_t>(m_states.size())) return false;
    const TemplateState& state = m_states[static_cast<std::size_t>(obj.m_nState)];
    if (obj.m_nIndex < 0 || obj.m_nIndex >= static_cast<std::int32_t>(state.frames.size())) return false;
    pImage = state.image.Get();
    if (!pImage) return false;
    std::uint32_t n = state.frames[static_cast<std::size_t>(obj.m_nIndex)].nFrame;
    // Frame numbers come from the description and the frame count from the image, so nothing else
    // makes the two agree.
    if (n >= static_cast<std::uint32_t>(pImage->GetFrameCount())) return false;
    nFrame = static_cast<int>(n);
    return true;
}

// The one path of all five draw methods: the cursor is checked and the position worked out here,
// so each callback gets a valid image and frame number. An object with a bad cursor or no image is
// skipped silently.
template <class Fn>
void CGameObjectTemplate::DrawWith(const CGameObject& obj, Fn draw) const {
    CDataI16* pImage;
    int nFrame;
    if (!CurrentFrame(obj, pImage, nFrame)) return;
    std::int32_t x, y;
    obj.GetDrawPosition(x, y);
    draw(x, y, pImage, nFrame);
}

void CGameObjectTemplate::DrawFrame(CGraph& graph, const CGameObject& obj) {
    DrawWith(obj, [&](int x, int y, CDataI16* p, int f) { graph.DrawImageFrame(x, y, p, f); });
}

void CGameObjectTemplate::DrawFilledFrame(CGraph& graph, const CGameObject& obj, std::uint16_t wColour) {
    DrawWith(obj, [&](int x, int y, CDataI16* p, int f) { graph.DrawImageFrameFilled(x, y, p, f, wColour); });
}

void CGameObjectTemplate::DrawAlphaFrame(CGraph& graph, const CGameObject& obj, std::uint32_t nAlpha) {
    DrawWith(obj, [&](int x, int y, CDataI16* p, int f) {
        graph.DrawImageFrameAlpha(x, y, p, f, static_cast<int>(nAlpha));
    });
}

void CGameObjectTemplate::DrawSecondaryFrame(CGraph& graph, const CGameObject& obj) {
    DrawWith(obj, [&](int x, int y, CDataI16* p, int f) { graph.DrawImageFrameLens(x, y, p, f); });
}

void CGameObjectTemplate::DrawShadow(const CGameObject& obj) {
    CVyImageLib* pLib = CVyImageLib::Instance();
    if (!pLib) return;
    DrawWith(obj, [pLib](int x, int y, CDataI16* p, int f) {
        const std::int32_t nShadow = p->GetFrame(f).nShadow;
        // The shadow number belongs to the image frame and picks a picture in the library's shared
        // shadow set; a negative number or one past the set draws nothing.
        CDataI16Shadow* pShadow = pLib->GetShadow();
        if (nShadow >= 0 && nShadow < pShadow->GetFrameCount()) pShadow->Draw(x, y, nShadow);
    });
}

// Reads a state count, then for each state a length and name, a length and image name, a frame
// count, and 8 bytes per frame for its number and duration. A state "a" with image "b" and 2
// frames takes 4+1+4+1+4+16 = 30 bytes. The states are gathered in a local list, so a failure
// leaves m_states as it was.
bool CGameObjectTemplate::LoadDescription(const std::uint8_t* pData, std::size_t nSize) {
    Reader r(pData, nSize);
    std::uint32_t nStates;
    std::vector<TemplateState> states;
    auto fail = [this](const char* why) {
        TraceError("object description %s: %s", GetName().c_str(), why);
        return false;
    };
    if (!r.U32(nStates)) return fail("no state count");
    // A false count stops by itself: every state takes at least 12 bytes, so the reads soon run
    // out of data.
    for (std::uint32_t i = 0; i < nStates; ++i) {
        TemplateState state;
        std::uint32_t n;
        if (!r.U32(n) || !r.Bytes(n, state.strName)) return fail("state name runs past the table");
        std::uint32_t m;
        if (!r.U32(m)) return fail("image name runs past the table");
        if (m >= kNameLengthLimit) return fail("invalid image name length");
        std::string strImage;
        if (!r.Bytes(m, strImage)) return fail("image name runs past the table");
        std::uint32_t k;
        // Tested before the resize, so a damaged count cannot ask for a huge block. The product is
        // 64 bits wide because 0x20000000 * 8 would wrap to 0 in 32 bits.
        if (!r.U32(k) || !r.Has(std::uint64_t{k} * 8)) return fail("frames run past the table");
        state.frames.resize(k);
        for (auto& f : state.frames) {
            std::uint32_t d = 0;
            // The results need no test, as the Has call above has covered all frames.
            r.U32(f.nFrame);
            r.U32(d);
            // The stored value 0xFFFFFFFF becomes -1, which StepAnimation takes as a frame held
            // without end.
            f.nDuration = static_cast<std::int32_t>(d);
        }
        // A state without an image is still valid: its cursor steps as usual, but CurrentFrame
        // refuses it and nothing is drawn.
        if (!strImage.empty() && CImageLib::Instance()) {
            state.image.Reset(CImageLib::Instance()->GetImage(strImage.c_str(), 0, 0, 0));
        }
        states.push_back(std::move(state));
    }
    m_states = std::move(states);
    // A description with no states counts as failed, so GetTemplate discards the template.
    return !m_states.empty();
}

bool CGameObjectTemplate::HasState(const char* pszName) const {
    const std::size_t n = std::strlen(pszName);
    for (const auto& s : m_states) {
        if (s.strName.size() == n && std::memcmp(s.strName.data(), pszName, n) == 0) return true;
    }
    return false;
}

// ---- CGameObjectTemplateLib --------------------------------------------------------------------

CGameObjectTemplateLib::CGameObjectTemplateLib() {
    m_cache.reserve(200);
    auto pTable = std::make_unique<CData>();
    // The main table is required and a failure here throws, whereas LoadTable drops an unusable
    // table and carries on.
    if (!pTable->Load(kMainTable)) throw CAppException("! Cannot load object description table");
    std::string strError;
    if (!ReadTable(*pTable, 0, strError)) throw CAppException("! Invalid object description table.");
    m_tables.push_back(std::move(pTable));
}

CGameObjectTemplateLib::~CGameObjectTemplateLib() {
    // Objects are destroyed before the library at exit; one that is not yet keeps its template.
    for (auto& [name, pTemplate] : m_cache) {
        if (pTemplate->m_nHolders > 0) {
            // Ownership passes to the holders: from here the last CTemplateRef::Reset deletes the
            // template.
            pTemplate->m_fOrphaned = true;
            pTemplate.release();
        }
    }
    m_cache.clear();
    m_tables.clear();
}

// Returns how many templates were freed. A pointer from GetTemplate that is not held by a
// CTemplateRef must not be used after this call.
int CGameObjectTemplateLib::Clear() {
    return static_cast<int>(std::erase_if(m_cache, [](const auto& entry) { return entry.second->m_nHolders == 0; }));
}

// Expects a count, then per entry a name length, the name and a 4-byte offset; one entry "ab"
// makes a table of 4+4+2+4 = 14 bytes. On false the two lists may be partly filled, so the caller
// has to discard them.
bool CGameObjectTemplateLib::ParseTable(const std::uint8_t* p, std::size_t n, std::vector<std::string>& names,
                                        std::vector<std::uint32_t>& offsets, std::string& strError) {
    Reader r(p, n);
    std::uint32_t nCount;
    if (!r.U32(nCount)) {
        strError = "no entry count";
        return false;
    }
    // Every entry takes at least 8 bytes: a count past the data cannot be real.
    if (!r.Has(std::uint64_t{nCount} * 8)) {
        strError = "entry count runs past the table";
        return false;
    }
    names.reserve(nCount);
    offsets.reserve(nCount);
    for (std::uint32_t i = 0; i < nCount; ++i) {
        std::uint32_t nLen;
        std::string strName;
        std::uint32_t nOffset;
        if (!r.U32(nLen)) {
            strError = "entry runs past the table";
            return false;
        }
        if (nLen >= kNameLengthLimit) {
            strError = "invalid name length";
            return false;
        }
        if (!r.Bytes(nLen, strName) || !r.U32(nOffset)) {
            strError = "entry runs past the table";
            return false;
        }
        names.push_back(std::move(strName));
        offsets.push_back(nOffset);
    }
    return true;
}

bool CGameObjectTemplateLib::ReadTable(const CData& table, int nTable, std::string& strError) {
    const std::size_t n = table.GetSize() > 0 ? static_cast<std::size_t>(table.GetSize()) : 0;
    std::vector<std::string> names;
    std::vector<std::uint32_t> offsets;
    if (!ParseTable(table.GetBuffer(), n, names, offsets, strError)) return false;
    // The three lists grow together, and the same index in each describes one entry. They are
    // touched only once the whole table has parsed, so a refused table adds no names.
    for (std::size_t i = 0; i < names.size(); ++i) {
        m_names.push_back(std::move(names[i]));
        m_offsets.push_back(offsets[i]);
        m_tableOf.push_back(nTable);
    }
    return true;
}

void CGameObjectTemplateLib::LoadTable(const char* pszEntry) {
    auto pTable = std::make_unique<CData>();
    if (!pTable->Load(pszEntry) || pTable->GetSize() < 4) return;
    const auto* p = pTable->GetBuffer();
    const std::int32_t nCount = static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    // A count of zero, or one with its top bit set, is ignored without a trace; other damage is
    // found and reported through ReadTable.
    if (nCount <= 0) return;
    std::string strError;
    // A damaged downloaded table is dropped; the game goes on with the pictures it has.
    if (!ReadTable(*pTable, static_cast<int>(m_tables.size()), strError)) {
        TraceError("object table %s refused: %s", pszEntry, strError.c_str());
        return;
    }
    // ReadTable noted the old size of m_tables as the table number, so the table must be added
    // next, at exactly that index.
    m_tables.push_back(std::move(pTable));
}

// The library owns the result; a null name, an unknown name or an unusable description gives null.
// The tables are searched in load order and the first match decides, so the main table wins over a
// later one with the same name.
CGameObjectTemplate* CGameObjectTemplateLib::GetTemplate(const char* pszName) {
    if (!pszName) return nullptr;
    auto cached = m_cache.find(pszName);
    if (cached != m_cache.end()) return cached->second.get();
    const std::size_t n = std::strlen(pszName);
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        if (m_names[i].size() != n || std::memcmp(m_names[i].data(), pszName, n) != 0) continue;
        const std::uint32_t nOffset = m_offsets[i];
        const int nTable = m_tableOf[i];
        // An offset of 0 marks a name without a description; the search ends here and does not try
        // later tables.
        if (nOffset == 0 || nTable < 0 || nTable >= static_cast<int>(m_tables.size())) return nullptr;
        const CData& table = *m_tables[static_cast<std::size_t>(nTable)];
        const std::size_t nSize = table.GetSize() > 0 ? static_cast<std::size_t>(table.GetSize()) : 0;
        if (nOffset >= nSize) {
            TraceError("object description %s lies outside its table", pszName);
            return nullptr;
        }
        std::unique_ptr<CGameObjectTemplate> pTemplate(new CGameObjectTemplate());
        if (!pTemplate) return nullptr;
        pTemplate->SetName(pszName);
        // A failed description is not cached, so the next request for the name reads it again.
        if (!pTemplate->LoadDescription(table.GetBuffer() + nOffset, nSize - nOffset)) return nullptr;
        pTemplate->OnLoaded();
        // Taken before the move empties pTemplate; the object itself does not move, so the pointer
        // remains good.
        CGameObjectTemplate* pResult = pTemplate.get();
        m_cache.emplace(pszName, std::move(pTemplate));
        return pResult;
    }
    return nullptr;
}

// Tells only that a table lists the name; GetTemplate can still return null for it, for instance
// when its offset is 0. Unlike GetTemplate, it needs a name that is not null.
bool CGameObjectTemplateLib::HasTemplate(const char* pszName) const {
    const std::size_t n = std::strlen(pszName);
    for (const auto& name : m_names) {
        if (name.size() == n && std::memcmp(name.data(), pszName, n) == 0) return true;
    }
    return false;
}
