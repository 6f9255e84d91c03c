// Class records: creation by record and the derivation test.
#include "NetObject.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class Packet : public NetObject {
public:
    // Returns a bare pointer that the caller has to delete; the tests hand it to a unique_ptr.
    static NetObject* New(const MessageFactory&) { return new Packet(); }
    static const MessageFactory s_ClassRecord;
    const MessageFactory* GetClassRecord() const override { return &s_ClassRecord; }
};
// Links creator and base record. The base pointers form the chain that IsDerivedFrom() climbs,
// here from Packet to NetObject.
const MessageFactory Packet::s_ClassRecord(&Packet::New, &NetObject::s_ClassRecord);

class LoginPacket : public Packet {
public:
    static NetObject* New(const MessageFactory&) { return new LoginPacket(); }
    static const MessageFactory s_ClassRecord;
    // Without this override a LoginPacket would report Packet's record, and IsKindOf() would not
    // know it as a LoginPacket.
    const MessageFactory* GetClassRecord() const override { return &s_ClassRecord; }
};
const MessageFactory LoginPacket::s_ClassRecord(&LoginPacket::New, &Packet::s_ClassRecord);

// A class outside the tree and one that cannot be created.
const MessageFactory kStray(nullptr, nullptr);
// Has a place in the tree but no creator, so derivation works while Create() gives null.
const MessageFactory kAbstract(nullptr, &Packet::s_ClassRecord);

TEST(MessageFactory, DerivationFollowsTheBaseChain) {
    const MessageFactory* records[] = {&NetObject::s_ClassRecord, &Packet::s_ClassRecord,
                                       &LoginPacket::s_ClassRecord, &kStray, &kAbstract};
    // Every record counts as derived from itself, even one without a base.
    for (const auto* r : records) EXPECT_TRUE(r->IsDerivedFrom(*r));
    EXPECT_TRUE(LoginPacket::s_ClassRecord.IsDerivedFrom(NetObject::s_ClassRecord));
    EXPECT_TRUE(LoginPacket::s_ClassRecord.IsDerivedFrom(Packet::s_ClassRecord));
    // The chain is climbed from derived to base only, so the reverse question fails.
    EXPECT_FALSE(Packet::s_ClassRecord.IsDerivedFrom(LoginPacket::s_ClassRecord));
    EXPECT_FALSE(kStray.IsDerivedFrom(NetObject::s_ClassRecord));
    EXPECT_TRUE(kAbstract.IsDerivedFrom(NetObject::s_ClassRecord));
}

TEST(MessageFactory, CreatesObjectsOfItsClass) {
    EXPECT_EQ(NetObject::s_ClassRecord.Create(), nullptr);
    EXPECT_EQ(kAbstract.Create(), nullptr);
    std::unique_ptr<NetObject> obj(LoginPacket::s_ClassRecord.Create());
    ASSERT_TRUE(obj);
    // Records are told apart by address, so each class needs exactly one.
    EXPECT_EQ(obj->GetClassRecord(), &LoginPacket::s_ClassRecord);
    EXPECT_TRUE(obj->IsKindOf(Packet::s_ClassRecord));
    EXPECT_TRUE(obj->IsKindOf(NetObject::s_ClassRecord));
    EXPECT_FALSE(obj->IsKindOf(kStray));
    std::unique_ptr<NetObject> base(Packet::s_ClassRecord.Create());
    EXPECT_FALSE(base->IsKindOf(LoginPacket::s_ClassRecord));
}

}  // namespace
