/*
 * Checks the object base classes, the singleton templates and the exception classes through the
 * texts and pointers they give back. Dumps go through a CDebugOutput on a string stream so that
 * they can be compared whole. Exceptions are read back by their message and, where they have one,
 * their code or processor state; ending the process is tried in a child process.
 */
#include "Common/CException.h"
#include "Common/CObject.h"
#include "Common/TSingleton.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "Common/CDebugOutput.h"
#include "Common/Utility.h"
#include "plat/error.h"
#include "plat/fs.h"
#include "plat/text.h"

namespace {

std::string Ptr(const void* p) { return StrFormat("$%lX", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p))); }

TEST(Object, DumpWritesTheAddressAndTheName) {
    std::ostringstream os;
    CDebugOutput out(&os);
    CObject o;
    o.Dump(out);
    EXPECT_EQ(os.str(), "a CObject at " + Ptr(&o));
    os.str("");
    CNamedObject n("lobby");
    n.Dump(out);
    // The name follows the base class text with nothing between them.
    EXPECT_EQ(os.str(), "a CObject at " + Ptr(&n) + "lobby");
}

TEST(Object, SetNameReplacesTheNameAndIgnoresItsOwnText) {
    CNamedObject n("first");
    // The argument points into the object's own name, so SetName must not give up the old text
    // before it has read the new one.
    n.SetName(n.GetName().c_str());
    EXPECT_EQ(n.GetName(), "first");
    n.SetName("\xB0\xA1\xB3\xAA");  // two double-byte characters
    // The length counts bytes, not characters.
    EXPECT_EQ(n.GetNameLength(), 4);
    CNamedObject copy(n);
    EXPECT_EQ(copy.GetName(), n.GetName());
}

// Two separate types, because each instantiation of a singleton template has its own instance
// pointer and both objects are alive together below.
class CServiceA : public CObject, public TSingleton<CServiceA> {};
class CServiceB : public CObject, public D2Singleton<CServiceB> {};

TEST(Singleton, PointerIsNullBeforeConstructionAndAfterDestruction) {
    EXPECT_EQ(TSingleton<CServiceA>::GetInstance(), nullptr);
    EXPECT_EQ(D2Singleton<CServiceB>::GetInstance(), nullptr);
    {
        CServiceA a;
        CServiceB b;
        EXPECT_EQ(CServiceA::GetInstance(), &a);
        EXPECT_EQ(CServiceB::GetInstance(), &b);
    }
    EXPECT_EQ(CServiceA::GetInstance(), nullptr);
    EXPECT_EQ(CServiceB::GetInstance(), nullptr);
    auto* heap = new CServiceA;  // through the class tree's own allocation
    EXPECT_EQ(CServiceA::GetInstance(), heap);
    delete heap;
    EXPECT_EQ(CServiceA::GetInstance(), nullptr);
}

TEST(Exception, MessageIsTheName) {
    try {
        throw CAppException("! CMemBlock can't handle memory");
    } catch (const CException& e) {
        EXPECT_EQ(e.GetMessage(), "! CMemBlock can't handle memory");
        EXPECT_EQ(e.GetName(), e.GetMessage());
    }
}

TEST(Exception, SysExceptionJoinsContextCodeAndSystemText) {
    struct Case {
        std::uint32_t code;
        const char* context;
    } cases[] = {{2, "CreateFile"}, {13, "open"}, {0, ""}};
    for (const auto& c : cases) {
        // The constructor picks up the code set here; a call in between that changes the last
        // error would change the message.
        plat::SetLastErrorCode(c.code);
        const CSysException e(c.context);
        EXPECT_EQ(e.GetErrorCode(), c.code);
        EXPECT_EQ(e.GetMessage(), StrFormat("%s: (%u) %s", c.context, c.code, plat::ErrorText(c.code).c_str()));
    }
    // After a real failure with code 2 the message ends in the system's text and its CR LF.
    ASSERT_FALSE(plat::ReadFile("/nonexistent/vy").has_value());
    // The failed ReadFile has left code 2 behind, and the exception is built before anything
    // replaces it.
    const CSysException e("read");
    EXPECT_EQ(e.GetMessage(), "read: (2) No such file or directory\r\n");
}

TEST(Exception, ProcessorFaultsBecomeACrashedException) {
    CExceptionRecord rec;
    rec.ExceptionCode = 11;
    rec.ExceptionAddress = 0x401000;
    CProcessorContext ctx;
    ctx.Registers[16] = 0x401000;
    try {
        // Has to throw; on a normal return the test runs on to FAIL.
        TranslateSeException(11, rec, ctx);
    } catch (const CWin32Exception& e) {
        EXPECT_EQ(e.GetMessage(), "! Process crashed.");
        // The copy must carry the record and the registers, not just the text.
        const CWin32Exception copy(e);
        EXPECT_EQ(copy.GetRecord().ExceptionAddress, 0x401000u);
        EXPECT_EQ(copy.GetContext().Registers[16], 0x401000u);
        return;
    }
    FAIL() << "nothing thrown";
}

TEST(ExceptionDeathTest, TerminateEndsWithExitCodeOneAndTheMessageOnStderr) {
    // Terminate ends the process, so it runs in a child; the threadsafe style starts the test
    // binary anew for it instead of only forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CAppException("! fatal text").Terminate(), ::testing::ExitedWithCode(1), "! fatal text");
    // CP949 messages reach a UTF-8 terminal readable.
    const std::string korean = plat::Utf8ToCp949("이 게임은");
    // The exception holds CP949 bytes while the pattern is UTF-8, so it matches only if Terminate
    // converts the text back.
    EXPECT_EXIT(CAppException(korean).Terminate(), ::testing::ExitedWithCode(1), "이 게임은");
}

}  // namespace
