/*
 * Tests class ancestry by walking linked static records from derived to root.
 */
#include "NetObject.h"

const MessageFactory NetObject::s_ClassRecord(nullptr, nullptr);

bool MessageFactory::IsDerivedFrom(const MessageFactory& record) const {
    for (const MessageFactory* r = this; r; r = r->m_pBase)
        if (r == &record) return true;
    return false;
}

bool NetObject::IsKindOf(const MessageFactory& record) const {
    const MessageFactory* mine = GetClassRecord();
    return mine && mine->IsDerivedFrom(record);
}
