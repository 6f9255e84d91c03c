// The yardsticks of the file-transfer benchmark: one file copied over a loopback TCP connection
// into a fresh output file, in one of two shapes.
//   plain   the sender pushes the whole file with sendfile, the receiver writes what arrives;
//   blocks  the messenger's transfer shape without its software: 32 KB blocks, two in flight,
//           the receiver writes each block at its offset and then acknowledges it, and each
//           acknowledgement releases the next block.
// Usage: transfer_limit plain|blocks <source> <target>; prints the seconds from the connect until
// the receiver has written the last byte.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBlock = 32 * 1024;
constexpr int kInFlight = 2;

[[noreturn]] void Fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

bool ReadAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = recv(fd, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) Fail("send");
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// A block on the wire: offset and length (8 + 4 bytes), then the bytes; an acknowledgement is
// the block's offset.
struct BlockHeader {
    std::uint64_t offset;
    std::uint32_t length;
} __attribute__((packed));

void SendBlocks(int sock, int file, std::uint64_t size) {
    std::vector<char> block(sizeof(BlockHeader) + kBlock);
    std::uint64_t next = 0;
    int inFlight = 0;
    auto sendNext = [&] {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlock, size - next));
        if (pread(file, block.data() + sizeof(BlockHeader), length, static_cast<off_t>(next)) != length)
            Fail("pread");
        const BlockHeader header{next, length};
        std::memcpy(block.data(), &header, sizeof header);
        WriteAll(sock, block.data(), sizeof header + length);
        next += length;
        ++inFlight;
    };
    while (inFlight < kInFlight && next < size) sendNext();
    while (inFlight > 0) {
        std::uint64_t acked = 0;
        if (!ReadAll(sock, &acked, sizeof acked)) Fail("acknowledgement");
        --inFlight;
        if (next < size) sendNext();
    }
}

void ReceiveBlocks(int sock, int file, std::uint64_t size) {
    std::vector<char> data(kBlock);
    std::uint64_t received = 0;
    while (received < size) {
        BlockHeader header{};
        if (!ReadAll(sock, &header, sizeof header) || header.length > kBlock) Fail("block");
        if (!ReadAll(sock, data.data(), header.length)) Fail("block data");
        if (pwrite(file, data.data(), header.length, static_cast<off_t>(header.offset)) != header.length)
            Fail("pwrite");
        WriteAll(sock, &header.offset, sizeof header.offset);
        received += header.length;
    }
}

void SendPlain(int sock, int file, std::uint64_t size) {
    off_t offset = 0;
    while (static_cast<std::uint64_t>(offset) < size) {
        if (sendfile(sock, file, &offset, size - static_cast<std::uint64_t>(offset)) <= 0) Fail("sendfile");
    }
    shutdown(sock, SHUT_WR);
}

void ReceivePlain(int sock, int file) {
    std::vector<char> data(1 << 20);
    for (;;) {
        const ssize_t n = recv(sock, data.data(), data.size(), 0);
        if (n < 0) Fail("recv");
        if (n == 0) return;
        if (write(file, data.data(), static_cast<std::size_t>(n)) != n) Fail("write");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "plain") != 0 && std::strcmp(argv[1], "blocks") != 0)) {
        std::fprintf(stderr, "usage: %s plain|blocks <source> <target>\n", argv[0]);
        return 2;
    }
    const bool blocks = std::strcmp(argv[1], "blocks") == 0;
    const int source = open(argv[2], O_RDONLY);
    if (source < 0) Fail("source");
    struct stat st {};
    if (fstat(source, &st) != 0) Fail("fstat");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const int target = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (target < 0) Fail("target");

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t addrLen = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &addrLen) != 0)
        Fail("listen");

    const auto start = std::chrono::steady_clock::now();
    std::thread receiver([&] {
        const int conn = accept(listener, nullptr, nullptr);
        if (conn < 0) Fail("accept");
        const int one = 1;
        setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (blocks) ReceiveBlocks(conn, target, size);
        else ReceivePlain(conn, target);
        close(conn);
    });
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fail("connect");
    const int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (blocks) SendBlocks(sock, source, size);
    else SendPlain(sock, source, size);
    receiver.join();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    close(sock);
    close(listener);
    close(target);
    close(source);
    std::printf("%.6f\n", elapsed.count());
    return 0;
}
