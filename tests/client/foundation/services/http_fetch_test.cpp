// The HTTP fetch against a local Python server (plain and TLS): the answer holder, the status
// records of every state, redirects, failures, and the 206 byte-ranges reader.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CWebRequest.h"
#include "HttpFetch.h"
#include "child_server.h"
#include "plat/error.h"
#include "plat/http.h"
#include "plat/msg.h"
#include "proc_util.h"

namespace {

// Runs real fetches against two child Python servers, one plain and one TLS, and checks what the
// caller gets back. Tests take one of two routes: through the CWebRequest singleton, which
// collects the body as text, or through FetchUrl with the Record callback, which appends each
// status call to g_seen for later inspection. Neither route moves on by itself, so a test starts a
// fetch, pumps messages until it ends and only then checks. g_seen and g_stopInState are shared by
// the tests and reset in SetUp. The multipart tests skip the network and feed CUrlmonCallback by
// hand.
const std::string kServerScript = std::string(VY_SOURCE_DIR) + "/tests/client/foundation/services/http_server.py";

// What a status callback saw, one entry per call.
struct Seen {
    // The meaning of w3 depends on the state: header flags in state 0, the block's byte offset in
    // state 1, the final result in state 2. In state 0, w4 is the HTTP status and w6 the content
    // length.
    std::uint32_t state, value, w3, w4, w6, size;
    std::string block;
    bool has_time;
    SYSTEMTIME_REC time;
};
std::vector<Seen> g_seen;
std::uint32_t g_stopInState = 99;  // the state in which the recording callback answers 0

std::uint32_t Record(HttpStatus* s) {
    Seen e{s->dwState, s->dwValue, s->dwWord3, s->dwWord4, s->dwWord6, s->dwSize, {}, false, {}};
    // Copies the bytes by explicit length, so zero bytes survive and the entry does not depend on
    // the pointer after the callback returns.
    if (s->dwState == kHttpStateData) e.block.assign(reinterpret_cast<const char*>(s->pBlock), s->dwBlockSize);
    if (s->dwState == kHttpStateResponse && s->pLastModified) {
        e.has_time = true;
        e.time = *s->pLastModified;
    }
    // Stored before the answer is chosen, so the call that stops the fetch is on record too.
    g_seen.push_back(e);
    return s->dwState == g_stopInState ? 0 : 1;
}

int CountState(std::uint32_t state) {
    int n = 0;
    for (const Seen& e : g_seen) n += e.state == state;
    return n;
}

// A port on which nothing listens.
int RefusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so the system picks a free one and getsockname reads it
    // back. The socket never listens, which is why a connection to that port is refused.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// The servers and the certificate are made once for the suite, because starting them for each test
// would be slow; only the recording state is renewed per test.
class HttpFetchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/vy_http_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        s_dir = tmpl;
        s_plain = new testutil::ChildServer;
        ASSERT_TRUE(s_plain->Start({VY_PYTHON, kServerScript}));
        // A self-signed certificate made on the spot: nobody vouches for it.
        const std::string cert = s_dir + "/cert.pem", key = s_dir + "/key.pem";
        // Must finish before the TLS server starts, which is given both paths. The key has no
        // passphrase, so nothing prompts for one. The address is listed as a subject name, so the
        // missing trust is what makes the fetch fail, not a wrong host name.
        testutil::RunResult rr = testutil::Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                                "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                                                "-addext", "subjectAltName=IP:127.0.0.1"},
                                               {}, s_dir);
        ASSERT_EQ(rr.exit_code, 0) << rr.err;
        s_tls = new testutil::ChildServer;
        ASSERT_TRUE(s_tls->Start({VY_PYTHON, kServerScript, "--cert", cert, "--key", key}));
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also works when setup stopped before a
        // server was created.
        delete s_plain;
        delete s_tls;
        std::filesystem::remove_all(s_dir);
    }
    void SetUp() override {
        g_seen.clear();
        g_stopInState = 99;
    }

    // The server's first output line is its port number.
    static std::string Url(const std::string& path) { return "http://127.0.0.1:" + s_plain->FirstLine() + path; }

    // Pumps as the main loop does until the holder is no longer busy.
    static void PumpUntilIdle() {
        // Waits for both conditions, so that no fetch is left running when the next Start is made
        // on the same holder.
        while (CWebRequest::Instance()->IsBusy() || plat::ActiveHttpFetches()) {
            plat::PumpMessages();
            plat::WaitHttpActivity(200);
        }
    }
    static void PumpUntilFetchesEnd() {
        while (plat::ActiveHttpFetches()) {
            plat::PumpMessages();
            plat::WaitHttpActivity(200);
        }
    }

    // An ASSERT here leaves only this helper, not the calling test. The request keeps a bare
    // pointer to the URL text, which stays alive because pumping finishes before this returns.
    static void FetchRecorded(const std::string& url) {
        HttpRequest r{kHttpRequestSize, nullptr, url.c_str(), &Record, 15, nullptr};
        ASSERT_TRUE(FetchUrl(r, 1));
        PumpUntilFetchesEnd();
    }

    static std::string s_dir;
    static testutil::ChildServer* s_plain;
    static testutil::ChildServer* s_tls;
};
std::string HttpFetchTest::s_dir;
testutil::ChildServer* HttpFetchTest::s_plain = nullptr;
testutil::ChildServer* HttpFetchTest::s_tls = nullptr;

TEST_F(HttpFetchTest, AnswerHolderForEveryOutcome) {
    struct Case {
        std::string url;
        std::string body;  // the text the caller reads; the length counts its NUL too
    };
    const std::vector<Case> cases = {
        {Url("/hello"), "0123456789"},
        {Url("/empty"), ""},
        {Url("/redirect"), "0123456789"},
        // Failures leave an empty text, never the error page (its "1" would read as a yes).
        {Url("/missing"), ""},
        {"http://127.0.0.1:" + std::to_string(RefusedPort()) + "/hello", ""},
        {"https://127.0.0.1:" + s_tls->FirstLine() + "/hello", ""},
        {"file:///etc/hostname", ""},
    };
    CWebRequest* web = CWebRequest::Instance();
    ASSERT_NE(web, nullptr);
    // One holder serves all the cases in turn, so the empty results after "0123456789" also show
    // that the old text is gone.
    for (const Case& c : cases) {
        ASSERT_TRUE(web->Start(c.url.c_str(), 1)) << c.url;
        EXPECT_EQ(web->IsBusy(), 1u);
        PumpUntilIdle();
        ASSERT_NE(web->GetBody(), nullptr) << c.url;
        EXPECT_EQ(std::string(web->GetBody()), c.body) << c.url;
        // "0123456789" gives 11 and an empty body gives 1.
        EXPECT_EQ(web->GetLength(), c.body.size() + 1) << c.url;
    }
}

TEST_F(HttpFetchTest, StatusRecordsOfASuccessfulFetch) {
    FetchRecorded(Url("/hello"));
    ASSERT_EQ(g_seen.size(), 3u);
    const Seen& head = g_seen[0];
    EXPECT_EQ(head.state, 0u);
    EXPECT_EQ(head.size, 28u);
    // The 15 that FetchRecorded put in the request comes back unchanged.
    EXPECT_EQ(head.value, 15u);
    EXPECT_EQ(head.w3, kHttpFlagRanges) << "Accept-Ranges: bytes";
    EXPECT_EQ(head.w4, 200u);
    EXPECT_EQ(head.w6, 10u) << "content length";
    ASSERT_TRUE(head.has_time);
    // Tue, 15 Nov 1994 08:12:31 GMT
    EXPECT_EQ(head.time.wYear, 1994);
    EXPECT_EQ(head.time.wMonth, 11);
    // Days count from Sunday as 0, so Tuesday is 2.
    EXPECT_EQ(head.time.wDayOfWeek, 2);
    EXPECT_EQ(head.time.wDay, 15);
    EXPECT_EQ(head.time.wHour, 8);
    EXPECT_EQ(head.time.wMinute, 12);
    EXPECT_EQ(head.time.wSecond, 31);
    EXPECT_EQ(g_seen[1].state, 1u);
    EXPECT_EQ(g_seen[1].w3, 0u);
    EXPECT_EQ(g_seen[1].block, "0123456789");
    EXPECT_EQ(g_seen[2].state, 2u);
    EXPECT_EQ(g_seen[2].w3, kHrOk);
}

TEST_F(HttpFetchTest, FailuresEndWithOneDoneCallAndTheirResult) {
    struct Case {
        std::string url;
        std::uint32_t result;
        // Number of state 0 calls expected: the 404 has a response head, while the other cases
        // fail before any HTTP answer.
        int responses;
    };
    const std::vector<Case> cases = {
        {Url("/missing"), kHrObjectNotFound, 1},
        {"http://127.0.0.1:" + std::to_string(RefusedPort()) + "/", kHrCannotConnect, 0},
        {"https://127.0.0.1:" + s_tls->FirstLine() + "/hello", kHrSecurity, 0},
        {"ftp://127.0.0.1/x", kHrInvalidUrl, 0},
        {"http://127.0.0.1/" + std::string(2100, 'a'), kHrInvalidUrl, 0},
    };
    for (const Case& c : cases) {
        g_seen.clear();
        FetchRecorded(c.url);
        EXPECT_EQ(CountState(2), 1) << c.url;
        EXPECT_EQ(CountState(0), c.responses) << c.url;
        ASSERT_FALSE(g_seen.empty());
        EXPECT_EQ(g_seen.back().state, 2u);
        EXPECT_EQ(g_seen.back().w3, c.result) << c.url;
    }
    // The 404 page's head still names its status.
    g_seen.clear();
    FetchRecorded(Url("/missing"));
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen[0].w4, 404u);
}

TEST_F(HttpFetchTest, CallbackStoppingInTheResponseStillEndsWithDone) {
    g_stopInState = 0;
    FetchRecorded(Url("/hello"));
    // Just the head and the done call: after the 0 answer no data block may be delivered.
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].state, 0u);
    EXPECT_EQ(g_seen[1].state, 2u);
    EXPECT_EQ(g_seen[1].w3, kHrAbort);
}

TEST_F(HttpFetchTest, RecordOfTheWrongSizeIsRefused) {
    const std::string url = Url("/hello");
    HttpRequest r{20, nullptr, url.c_str(), &Record, 15, nullptr};
    // Cleared first, so the code checked below must come from this call.
    plat::SetLastErrorCode(0);
    EXPECT_FALSE(FetchUrl(r, 1));
    EXPECT_EQ(plat::LastErrorCode(), 87u);
    EXPECT_EQ(plat::ActiveHttpFetches(), 0u);
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(HttpFetchTest, SlowBodyKeepsTheHolderBusyUntilItEnds) {
    CWebRequest* web = CWebRequest::Instance();
    ASSERT_TRUE(web->Start(Url("/slow").c_str(), 1));
    // Pump until the first half is in.
    while (web->GetLength() < 6) {
        plat::PumpMessages();
        plat::WaitHttpActivity(200);
    }
    EXPECT_EQ(web->IsBusy(), 1u);
    EXPECT_EQ(std::string(web->GetBody()), "first-");
    // The refused start must also leave the running fetch alone, which the final "first-second"
    // confirms.
    EXPECT_FALSE(web->Start(Url("/hello").c_str(), 1)) << "one fetch at a time";
    // Let the server finish, from a second connection.
    plat::HttpSession session;
    plat::HttpResult released = session.Get({Url("/release")}, [](long, std::uint64_t) { return true; },
                                             [](std::span<const std::uint8_t>) { return true; });
    // Without the release the slow answer would not end, and the pumping below would go on.
    ASSERT_TRUE(released.completed);
    PumpUntilIdle();
    EXPECT_EQ(std::string(web->GetBody()), "first-second");
    EXPECT_EQ(web->GetLength(), 13u);
}

TEST_F(HttpFetchTest, LargeBodyArrivesInReceiveBufferBlocks) {
    FetchRecorded(Url("/big"));
    std::uint32_t expect_offset = 0;
    std::string body;
    for (const Seen& e : g_seen) {
        if (e.state != 1) continue;
        // Each block must start where the previous one ended, so gaps, overlaps and reordering
        // show here.
        EXPECT_EQ(e.w3, expect_offset);
        EXPECT_LE(e.block.size(), CUrlmonCallback::kRecvBufSize);
        expect_offset += static_cast<std::uint32_t>(e.block.size());
        body += e.block;
    }
    ASSERT_EQ(body.size(), 20000u);
    // Byte i is i * 7 cut to 8 bits, so byte 37 is 259 - 256 = 3. The pattern repeats every 256
    // bytes; the offset and size checks cover shifts of that length.
    for (std::size_t i = 0; i < body.size(); ++i)
        ASSERT_EQ(static_cast<std::uint8_t>(body[i]), static_cast<std::uint8_t>((i * 7) & 0xFF)) << i;
}

TEST_F(HttpFetchTest, ByteRangesAnswerDeliversEachPartAtItsOffset) {
    FetchRecorded(Url("/multipart"));
    ASSERT_GE(g_seen.size(), 4u);
    EXPECT_EQ(g_seen[0].w4, 206u);
    EXPECT_EQ(g_seen[0].w3, kHttpFlagRanges);
    EXPECT_EQ(g_seen[0].w6, 0u) << "no length for a 206";
    std::vector<std::pair<std::uint32_t, std::string>> parts;
    for (const Seen& e : g_seen)
        if (e.state == 1) parts.emplace_back(e.w3, e.block);
    // Offsets count letters of the alphabet from A as 0, so K is at 10. Blocks are not joined
    // here, so each part must arrive in one call.
    const std::vector<std::pair<std::uint32_t, std::string>> expected = {{0, "ABCDE"}, {10, "KLMN"}};
    EXPECT_EQ(parts, expected);
    EXPECT_EQ(g_seen.back().state, 2u);
    EXPECT_EQ(g_seen.back().w3, kHrOk);
}

// The byte-ranges reader alone, fed by hand in pieces of every size.
class MultipartReaderTest : public ::testing::TestWithParam<std::size_t> {};

// The range is not checked against the data, which lets tests build contradictory parts. The
// boundary must match the one in Feed's content type, and the last line break belongs to the
// framing, not to the data.
std::string Part(const std::string& range, const std::string& data) {
    return "--SEPARATOR\r\nContent-Type: text/plain\r\nContent-Range: bytes " + range + "\r\n\r\n" + data + "\r\n";
}

std::vector<std::pair<std::uint32_t, std::string>> Feed(const std::string& answer, std::size_t piece) {
    g_seen.clear();
    HttpRequest r{kHttpRequestSize, nullptr, "http://x/", &Record, 15, nullptr};
    CUrlmonCallback cb(r);
    plat::HttpResponseInfo info;
    info.status = 206;
    // The type must be longer than 34 characters to count as multipart.
    info.content_type = "multipart/x-byteranges; boundary=SEPARATOR";
    EXPECT_TRUE(cb.OnResponse(info));
    EXPECT_TRUE(cb.IsMultipart());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(answer.data());
    // The last piece may be shorter: 10 bytes in pieces of 7 go in as 7 and 3. Feeding continues
    // to the end even if the reader has already finished, so late bytes must have no effect.
    for (std::size_t at = 0; at < answer.size(); at += piece) {
        const std::size_t n = std::min(piece, answer.size() - at);
        cb.OnDataAvailable({bytes + at, n});
    }
    cb.OnStopBinding(kHrOk);
    // Joins consecutive blocks of one part.
    std::vector<std::pair<std::uint32_t, std::string>> parts;
    for (const Seen& e : g_seen) {
        if (e.state != 1) continue;
        // A block joins the last part if it starts at that part's end: "ab" at 0 ends at 2, so "c"
        // at 2 makes "abc". Ranges that touch would merge too, so the tests keep theirs apart.
        if (!parts.empty() && parts.back().first + parts.back().second.size() == e.w3)
            parts.back().second += e.block;
        else
            parts.emplace_back(e.w3, e.block);
    }
    EXPECT_EQ(CountState(2), 1);
    return parts;
}

TEST_P(MultipartReaderTest, PartsAndTheClosingBoundary) {
    const std::string big(9000, 'z');
    // The range 50-9049 includes both ends, hence 9000 bytes. The part after the closing boundary
    // is well formed, so only that boundary can keep "NOT" out.
    const std::string answer =
        Part("0-2/100000", "abc") + Part("50-9049/100000", big) + "--SEPARATOR--\r\n" + Part("90-92/100000", "NOT");
    const auto parts = Feed(answer, GetParam());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].first, 0u);
    EXPECT_EQ(parts[0].second, "abc");
    EXPECT_EQ(parts[1].first, 50u);
    // Compared with == so that a failure prints the size and not thousands of letters.
    EXPECT_TRUE(parts[1].second == big) << "part of " << parts[1].second.size() << " bytes";
}

TEST_P(MultipartReaderTest, BadRangesEndTheAnswerWithoutDeliveringThem) {
    // A range that ends before it starts, and one past 32 bits.
    EXPECT_TRUE(Feed(Part("9-3/100", "xyz"), GetParam()).empty());
    // 4294967296 is 2 to the 32nd: cut to 32 bits, the range would read as 0-3 and look right for
    // these four bytes.
    EXPECT_TRUE(Feed(Part("4294967296-4294967299/4294967300", "xyzw"), GetParam()).empty());
    const std::vector<std::pair<std::uint32_t, std::string>> first = {{5, "ok"}};
    // The good part before the bad range must still be delivered; "7-x" has no numeric end, so
    // "no" must not be.
    EXPECT_EQ(Feed(Part("5-6/100", "ok") + "--SEPARATOR\r\nContent-Type: x\r\nContent-Range: bytes 7-x/100\r\n\r\nno\r\n",
                   GetParam()),
              first);
}

// Size 1 splits every boundary and header, 7 and 600 cut at uneven places, 8192 divides the
// 9000-byte part, and 100000 passes each answer whole.
INSTANTIATE_TEST_SUITE_P(Pieces, MultipartReaderTest, ::testing::Values(1, 7, 600, 8192, 100000));

}  // namespace
