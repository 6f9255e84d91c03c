/*
 * Loads pictures on first request and returns the same object for later requests of that name. Two
 * maps own the objects, and a third counts the holders of an image by its address; both ways of
 * releasing images look at that count. CImageRef raises and lowers the count through the library
 * instance. CVyImageLib adds three pictures of its own that lie outside the maps.
 */
#include "CImageLib.h"

#include <vector>

namespace {
constexpr std::size_t kImageTableHint = 400;
constexpr std::size_t kJpgTableHint = 100;
}  // namespace

CImageLib::CImageLib() {
    m_images.reserve(kImageTableHint);
    m_jpgs.reserve(kJpgTableHint);
}

CImageLib::~CImageLib() { ReleaseImages(true); }

bool CImageLib::ForceSystemMemory(const char*) { return false; }

// A cached image is returned whatever the flags say, so the first successful request decides how
// it was loaded. A failed load is not cached, and the next request tries again.
CDataI16* CImageLib::GetImage(const char* pszName, int bTexture, int bDither, int bSystemMemory) {
    if (!pszName) return nullptr;
    m_lastRequest = ImageRequest{pszName, bTexture, bDither, bSystemMemory};
    auto it = m_images.find(pszName);
    if (it != m_images.end()) return it->second.get();
    ImagePtr image(new CDataI16);
    if (!image) return nullptr;
    // Applied after m_lastRequest was stored, which therefore keeps the flags as the caller gave
    // them.
    if (ForceSystemMemory(pszName)) bSystemMemory = 1;
    if (!image->LoadImage(pszName, bTexture, bDither, bSystemMemory)) return nullptr;
    CDataI16* p = image.get();
    m_images.emplace(pszName, std::move(image));
    return p;
}

CDataJpg* CImageLib::GetJpg(const char* pszName, int nFlag) {
    if (!pszName) return nullptr;
    auto it = m_jpgs.find(pszName);
    if (it != m_jpgs.end()) return it->second.get();
    JpgPtr jpg(new CDataJpg);
    if (!jpg || !jpg->LoadImage(pszName, nFlag)) return nullptr;
    CDataJpg* p = jpg.get();
    m_jpgs.emplace(pszName, std::move(jpg));
    return p;
}

// Stops at the first failure and returns 0, leaving the pictures after it unrestored.
int CImageLib::RestoreSurfaces() {
    for (auto& [name, image] : m_images)
        if (!image->RestoreSurface()) return 0;
    for (auto& [name, jpg] : m_jpgs)
        if (!jpg->RestoreSurface()) return 0;
    return 1;
}

// With bAll false, textures and held images stay. JPEG pictures have no holders and go in both
// cases, so their pointers end here.
void CImageLib::ReleaseImages(bool bAll) {
    for (auto it = m_images.begin(); it != m_images.end();) {
        CDataI16* image = it->second.get();
        if (!bAll && (image->IsTexture() || GetHoldCount(image) > 0)) {
            ++it;
            continue;
        }
        ImagePtr owned = std::move(it->second);
        it = m_images.erase(it);
        // Drops the count with the image; otherwise a later image allocated at the same address
        // would inherit it.
        m_holds.erase(image);
        owned->Unload();
    }
    for (auto& [name, jpg] : m_jpgs) jpg->Unload();
    m_jpgs.clear();
}

bool CImageLib::ReleaseImage(const char* pszName) {
    if (!pszName) return false;
    auto it = m_images.find(pszName);
    // Only holders block a release by name; unlike in ReleaseImages, being a texture does not.
    if (it == m_images.end() || GetHoldCount(it->second.get()) > 0) return false;
    ImagePtr owned = std::move(it->second);
    m_images.erase(it);
    owned->Unload();
    return true;
}

void CImageLib::ReleaseJpg(const char* pszName) {
    if (!pszName) return;
    auto it = m_jpgs.find(pszName);
    if (it == m_jpgs.end()) return;
    it->second->Unload();
    m_jpgs.erase(it);
}

void CImageLib::HoldImage(CDataI16* pImage) {
    if (pImage) ++m_holds[pImage];
}

// Lowers the count but never frees the image, which stays cached until a release call. An entry
// goes at zero, and a pointer without holders is ignored.
void CImageLib::DropImage(CDataI16* pImage) {
    auto it = m_holds.find(pImage);
    if (it == m_holds.end()) return;
    if (--it->second <= 0) m_holds.erase(it);
}

int CImageLib::GetHoldCount(const CDataI16* pImage) const {
    auto it = m_holds.find(pImage);
    return it == m_holds.end() ? 0 : it->second;
}

CImageRef::CImageRef(CDataI16* pImage) { Reset(pImage); }

CImageRef::CImageRef(const CImageRef& other) { Reset(other.m_pImage); }

CImageRef& CImageRef::operator=(const CImageRef& other) {
    if (this != &other) Reset(other.m_pImage);
    return *this;
}

CImageRef::~CImageRef() { Reset(); }

// Without a library instance only the pointer changes and no count is touched.
void CImageRef::Reset(CDataI16* pImage) {
    // Hold the new one first: resetting to the same image must not free it in between.
    if (pImage && CImageLib::HasInstance()) CImageLib::Instance()->HoldImage(pImage);
    if (m_pImage && CImageLib::HasInstance()) CImageLib::Instance()->DropImage(m_pImage);
    m_pImage = pImage;
}

// These are members and not cache entries, so ReleaseImages never reaches them and the destructor
// unloads them itself.
CVyImageLib::CVyImageLib() {
    m_shadow.Load("Shadow/Shadow");
    m_cursor.LoadImage("game/cursor", 0, 0, 0);
    m_levelIcons.LoadImage("Etc/LevelIcons", 0, 0, 1);
}

CVyImageLib::~CVyImageLib() {
    m_shadow.Unload();
    m_cursor.Unload();
    m_levelIcons.Unload();
}

int CVyImageLib::RestoreSurfaces() {
    return CImageLib::RestoreSurfaces() && m_cursor.RestoreSurface() && m_shadow.RestoreSurface();
}
