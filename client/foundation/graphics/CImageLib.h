// The image cache: every 16-bit image and JPEG picture by exact entry name.
//
// Ownership rule: a pointer from GetImage stays valid until the image is released. The front
// end releases the plain images at every stage switch, so an owner that keeps an image longer
// (object templates, which live for the whole run) holds it: HoldImage / DropImage count the
// holders, or a CImageRef does it for its lifetime. ReleaseImages (false) keeps every held image
// cached; only the library's own end (ReleaseImages (true)) frees held images.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "CDataI16.h"
#include "CDataJpg.h"
#include "Common/CObject.h"
#include "Common/TSingleton.h"

class CImageLib : public CObject, public TSingleton<CImageLib> {
public:
    struct ImageRequest {
        std::string strName;
        int bTexture = 0;
        int bDither = 0;
        int bSystemMemory = 0;
    };

    CImageLib();
    ~CImageLib() override;

    static CImageLib* Instance() { return TSingleton<CImageLib>::GetInstance(); }
    static bool HasInstance() { return Instance() != nullptr; }

    // Whether the named image must live in system memory.
    virtual bool ForceSystemMemory(const char* pszName);

    CDataI16* GetImage(const char* pszName, int bTexture, int bDither, int bSystemMemory);
    CDataJpg* GetJpg(const char* pszName, int nFlag);
    int RestoreSurfaces();
    void ReleaseImages(bool bAll);
    void ReleaseJpg(const char* pszName);
    // Frees the cached image of that name; a held image stays (false), as does an unknown name.
    bool ReleaseImage(const char* pszName);

    void HoldImage(CDataI16* pImage);
    void DropImage(CDataI16* pImage);
    int GetHoldCount(const CDataI16* pImage) const;

    const ImageRequest& GetLastRequest() const { return m_lastRequest; }
    std::size_t GetImageCount() const { return m_images.size(); }
    std::size_t GetJpgCount() const { return m_jpgs.size(); }

private:
    struct ObjectDeleter {
        void operator()(CObject* p) const { delete p; }
    };
    using ImagePtr = std::unique_ptr<CDataI16, ObjectDeleter>;
    using JpgPtr = std::unique_ptr<CDataJpg, ObjectDeleter>;

    std::unordered_map<std::string, ImagePtr> m_images;
    std::unordered_map<std::string, JpgPtr> m_jpgs;
    std::unordered_map<const CDataI16*, int> m_holds;
    ImageRequest m_lastRequest;
};

// Holds a cached image for as long as it lives (copies hold it again).
class CImageRef {
public:
    CImageRef() = default;
    explicit CImageRef(CDataI16* pImage);
    CImageRef(const CImageRef& other);
    CImageRef& operator=(const CImageRef& other);
    ~CImageRef();

    CDataI16* Get() const { return m_pImage; }
    CDataI16* operator->() const { return m_pImage; }
    explicit operator bool() const { return m_pImage != nullptr; }
    void Reset(CDataI16* pImage = nullptr);

private:
    CDataI16* m_pImage = nullptr;
};

// The game's image library: the cursor, the level icons and the shadow stay loaded all run.
class CVyImageLib : public CImageLib, public TSingleton<CVyImageLib> {
public:
    CVyImageLib();
    ~CVyImageLib() override;

    static CVyImageLib* Instance() { return TSingleton<CVyImageLib>::GetInstance(); }
    static bool HasInstance() { return Instance() != nullptr; }

    int RestoreSurfaces();

    CDataI16* GetCursor() { return &m_cursor; }
    CDataI16* GetLevelIcons() { return &m_levelIcons; }
    CDataI16Shadow* GetShadow() { return &m_shadow; }

private:
    CDataI16 m_cursor;
    CDataI16 m_levelIcons;
    CDataI16Shadow m_shadow;
};
