// Unix-domain stream sockets between processes of this machine (used by the messenger's
// benchmark as the yardstick for its shared-block round trip).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace plat {

class LocalSocket {
public:
    // A listening socket bound to `path` (an existing file there is replaced).
    static std::unique_ptr<LocalSocket> Listen(const std::string& path);
    static std::unique_ptr<LocalSocket> Connect(const std::string& path);
    ~LocalSocket();
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;

    std::unique_ptr<LocalSocket> Accept();
    // Whole buffers only; false on error or when the peer closed.
    bool SendAll(const void* data, std::size_t size);
    bool ReceiveAll(void* data, std::size_t size);

private:
    LocalSocket() = default;
    int fd_ = -1;
    std::string unlink_path_;
};

}  // namespace plat
