// Class records and object creation by type number: every creatable message class has a static
// record with its creator and a link to its base class's record.
#pragma once

class NetObject;

class MessageFactory {
public:
    using Creator = NetObject* (*)(const MessageFactory& record);

    constexpr MessageFactory(Creator creator, const MessageFactory* base)
        : m_pCreator(creator), m_pBase(base) {}

    // A new object of the class, or nullptr for a class that cannot be created.
    NetObject* Create() const { return m_pCreator ? m_pCreator(*this) : nullptr; }
    // True when this record is `record` or reaches it along the base links.
    bool IsDerivedFrom(const MessageFactory& record) const;
    const MessageFactory* Base() const { return m_pBase; }

private:
    Creator m_pCreator;
    const MessageFactory* m_pBase;
};

class NetObject {
public:
    virtual ~NetObject() = default;
    virtual const MessageFactory* GetClassRecord() const { return &s_ClassRecord; }
    bool IsKindOf(const MessageFactory& record) const;

    // The root record: no creator, no base.
    static const MessageFactory s_ClassRecord;
};
