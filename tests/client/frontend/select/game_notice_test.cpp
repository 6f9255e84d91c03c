/*
 * Checks that notices are picked in turn from a position shared by all notice objects, so each
 * test sets or resets that position before its first pick.
 */
#include "CGameNoticeMessage.h"

#include <gtest/gtest.h>

namespace {

TEST(GameNotice, AnEmptyListGivesAnEmptyLine) {
    CGameNoticeMessage notices;
    CGameNoticeMessage::ResetPickPosition();
    EXPECT_EQ(notices.PickNext(), "");
}

TEST(GameNotice, PicksFollowTheFirstInTurn) {
    CGameNoticeMessage notices;
    for (const char* s : {"n0", "n1", "n2"}) notices.Add(s);
    CGameNoticeMessage::SetPickPosition(2);
    EXPECT_EQ(notices.PickNext(), "n2");
    EXPECT_EQ(notices.PickNext(), "n0");
    EXPECT_EQ(notices.PickNext(), "n1");
    EXPECT_EQ(notices.PickNext(), "n2");
    EXPECT_EQ(notices.PickNext(), "n0");
}

TEST(GameNotice, TheStoredPositionIsTakenModuloTheNewCount) {
    CGameNoticeMessage notices;
    for (const char* s : {"n0", "n1", "n2", "n3"}) notices.Add(s);
    CGameNoticeMessage::SetPickPosition(2);
    EXPECT_EQ(notices.PickNext(), "n2");  // position now 3
    // Shrinking the list leaves the position at 3, past the new end, so the pick has to wrap it
    // before indexing.
    notices.m_vecNotices.resize(2);
    EXPECT_EQ(notices.PickNext(), "n1");  // 3 mod 2
    notices.Add("n4");
    EXPECT_EQ(notices.PickNext(), "n4");  // 2 mod 3
}

TEST(GameNotice, TheFirstPickOfTheRunIsWithinTheList) {
    CGameNoticeMessage notices;
    for (const char* s : {"n0", "n1", "n2"}) notices.Add(s);
    CGameNoticeMessage::ResetPickPosition();
    // The start is not fixed, so one pick is kept and compared; calling PickNext again would
    // already move on.
    const std::string first = notices.PickNext();
    EXPECT_TRUE(first == "n0" || first == "n1" || first == "n2");
}

}  // namespace
