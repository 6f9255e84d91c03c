// Animated pictures of the puzzle game: objects with a position and an animation cursor, drawn
// through shared templates that name an image and its frames per state, counted in game ticks.
#pragma once

#include "CData.h"
#include "CImageLib.h"
#include "Common/CObject.h"
#include "Common/TSingleton.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CData;
class CGraph;
class CGameObjectTemplate;

// The millisecond time of the last game tick (advanced 30 per tick by the stage update) and the
// time stamped at the start of the frame being drawn: positions slide between ticks by them.
struct VyFrameClock {
    static inline std::uint32_t s_nTickTime = 0;
    static inline std::uint32_t s_nFrameTime = 0;
    static void Set(std::uint32_t nTickTime, std::uint32_t nFrameTime) {
        s_nTickTime = nTickTime;
        s_nFrameTime = nFrameTime;
    }
};

inline constexpr std::int32_t kNoPosition = static_cast<std::int32_t>(0x80000000u);

// An object's template pointer. It counts the objects that hold the template, so that the
// library frees only templates nobody holds (CGameObjectTemplateLib::Clear), and a template the
// library gives up while an object still holds it lives on until its last holder lets go.
class CTemplateRef {
public:
    CTemplateRef() = default;
    CTemplateRef(CGameObjectTemplate* pTemplate) { Reset(pTemplate); }  // NOLINT: stands for a pointer
    CTemplateRef(const CTemplateRef& other) { Reset(other.m_pTemplate); }
    CTemplateRef& operator=(const CTemplateRef& other) {
        Reset(other.m_pTemplate);
        return *this;
    }
    CTemplateRef& operator=(CGameObjectTemplate* pTemplate) {
        Reset(pTemplate);
        return *this;
    }
    ~CTemplateRef() { Reset(nullptr); }

    CGameObjectTemplate* Get() const { return m_pTemplate; }
    CGameObjectTemplate* operator->() const { return m_pTemplate; }
    operator CGameObjectTemplate*() const { return m_pTemplate; }  // NOLINT: stands for a pointer
    void Reset(CGameObjectTemplate* pTemplate);

private:
    CGameObjectTemplate* m_pTemplate = nullptr;
};

class CGameObject : public CObject {
public:
    CGameObject() = default;
    ~CGameObject() override = default;

    void Dump(CDebugOutput& out) const override;
    virtual void SetValid(std::uint32_t fValid);
    virtual void Draw(CGraph& graph);
    virtual void DrawFilled(CGraph& graph, std::uint16_t wColour);
    virtual void DrawAlpha(CGraph& graph, std::uint32_t nAlpha);
    virtual void DrawSecondary(CGraph& graph);
    virtual void DrawShadow(CGraph& graph);
    // One animation tick; returns the step code (0 nothing, 1 endless frame, 2 state restarted,
    // 3 next frame, 4 same frame).
    virtual int Update();
    virtual void SetPosition(std::int32_t x, std::int32_t y);
    virtual void SavePosition();
    virtual void ForgetPosition();
    virtual void ForgetX();
    virtual void ForgetY();

    bool SetTemplate(const char* pszName);
    void GetDrawPosition(std::int32_t& x, std::int32_t& y) const;
    // Starts a state from its first frame.
    void SetState(std::int32_t nState) {
        m_nState = nState;
        m_nIndex = 0;
        m_nCounter = 0;
    }

    std::uint32_t m_fValid = 0;
    std::int32_t m_nState = 0;
    std::int32_t m_nIndex = 0;
    std::int32_t m_nCounter = 0;
    std::int32_t m_nX = -1;
    std::int32_t m_nY = -1;
    std::int32_t m_nLastUpdateX = kNoPosition;
    std::int32_t m_nLastUpdateY = kNoPosition;
    CTemplateRef m_pTemplate;
};

struct TemplateFrame {
    std::uint32_t nFrame = 0;
    std::int32_t nDuration = 0;  // ticks, -1 endless
};

struct TemplateState {
    CImageRef image;  // held for as long as the template lives
    std::vector<TemplateFrame> frames;
    std::string strName;
};

class CGameObjectTemplate : public CNamedObject {
public:
    CGameObjectTemplate() = default;
    ~CGameObjectTemplate() override = default;

    virtual bool OnLoaded() { return true; }
    virtual int StepAnimation(CGameObject& obj);
    virtual void DrawFrame(CGraph& graph, const CGameObject& obj);
    virtual void DrawShadowFrame(const CGameObject& obj, int, int) { DrawShadow(obj); }
    virtual void DrawShadow(const CGameObject& obj);
    virtual void DrawFilledFrame(CGraph& graph, const CGameObject& obj, std::uint16_t wColour);
    virtual void DrawAlphaFrame(CGraph& graph, const CGameObject& obj, std::uint32_t nAlpha);
    virtual void DrawSecondaryFrame(CGraph& graph, const CGameObject& obj);

    // Reads a description from data of `nSize` bytes. False (with a logged line, nothing kept)
    // when it runs past the data or an image name has an invalid length; true when at least one
    // state was read.
    bool LoadDescription(const std::uint8_t* pData, std::size_t nSize);
    bool HasState(const char* pszName) const;
    void ClearStates() { m_states.clear(); }
    const std::vector<TemplateState>& GetStates() const { return m_states; }
    // How many objects hold this template now.
    int GetHolderCount() const { return m_nHolders; }

private:
    friend class CTemplateRef;
    friend class CGameObjectTemplateLib;

    // The state's image and frame number for the object's cursor, when it draws at all.
    bool CurrentFrame(const CGameObject& obj, CDataI16*& pImage, int& nFrame) const;
    // Calls draw(x, y, image, frame) at the object's drawing position when it draws at all.
    template <class Fn>
    void DrawWith(const CGameObject& obj, Fn draw) const;

    std::vector<TemplateState> m_states;
    int m_nHolders = 0;
    // Set when the library gave the template up while objects held it: the last holder deletes it.
    bool m_fOrphaned = false;
};

class CGameObjectTemplateLib : public CObject, public TSingleton<CGameObjectTemplateLib> {
public:
    static constexpr const char* kMainTable = "ObjectTable/ObjectTable";

    // Loads the main table; throws CAppException when it is missing or malformed.
    CGameObjectTemplateLib();
    ~CGameObjectTemplateLib() override;

    static CGameObjectTemplateLib* Instance() { return GetInstance(); }

    // Adds a further table (a downloaded one). A missing, empty or malformed table is dropped.
    void LoadTable(const char* pszEntry);
    CGameObjectTemplate* GetTemplate(const char* pszName);
    bool HasTemplate(const char* pszName) const;
    int GetEntryCount() const { return static_cast<int>(m_names.size()); }
    // Empties the template cache of every template that no object holds (their images are let
    // go with them); templates still held stay cached, so nothing an object points to is freed.
    // The tables stay loaded: a template asked for again is built anew. Returns how many went.
    int Clear();
    int GetCachedCount() const { return static_cast<int>(m_cache.size()); }

    // The entry list of table data: names and description offsets. False, with the reason,
    // when the data is malformed.
    static bool ParseTable(const std::uint8_t* pData, std::size_t nSize, std::vector<std::string>& names,
                           std::vector<std::uint32_t>& offsets, std::string& strError);

private:
    // Appends the entries of a table; false when the table is malformed (nothing appended).
    bool ReadTable(const CData& table, int nTable, std::string& strError);

    std::vector<std::string> m_names;
    std::vector<std::uint32_t> m_offsets;
    std::vector<int> m_tableOf;
    std::vector<std::unique_ptr<CData>> m_tables;
    std::unordered_map<std::string, std::unique_ptr<CGameObjectTemplate>> m_cache;
};
