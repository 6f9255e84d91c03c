// The root of the game client's class tree.
#pragma once

#include <cstddef>
#include <string>

class CDebugOutput;

class CObject {
public:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
    virtual ~CObject();

    // "a CObject at $<address>".
    virtual void Dump(CDebugOutput& out) const;
    // Does nothing; called in places that need a no-op.
    virtual void EmptyHook();

    // Objects of the class tree come straight from the ordinary heap; an exhausted heap gives a
    // null pointer (and no exception), and `new` then skips the constructor.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;
    static void* operator new[](std::size_t size) noexcept;
    static void operator delete[](void* p) noexcept;
};

class CNamedObject : public CObject {
public:
    explicit CNamedObject(const char* pszName = "");
    explicit CNamedObject(const std::string& strName);
    CNamedObject(const CNamedObject& other) = default;
    CNamedObject& operator=(const CNamedObject& other) = default;
    ~CNamedObject() override;

    // The CObject line followed by the name.
    void Dump(CDebugOutput& out) const override;
    virtual void SetName(const char* pszName);
    void SetName(const std::string& strName) { SetName(strName.c_str()); }

    const std::string& GetName() const { return m_strName; }
    int GetNameLength() const { return static_cast<int>(m_strName.size()); }

protected:
    std::string m_strName;  // ANSI code page bytes
};
