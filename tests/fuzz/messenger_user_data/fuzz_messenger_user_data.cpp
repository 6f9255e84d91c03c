// The user data file a messenger core reads from its data folder at login ("PVDATA/<IdCode>.dat":
// "ssi2", the Adler-32 of the image, the image of the friend list), on arbitrary bytes.
// Input: byte 0 says how the rest is taken:
//   0  the file's bytes as they are;
//   1  the file's bytes with the right Adler-32 written over bytes 4-7, so that the image
//      behind the file's check sees varied bytes;
//   2  the writer's type-check value (4 bytes, big-endian as in the image header), then a plain
//      body, put into an image and a file of their own, so that the list reader sees them.
// A core that has not logged in reads it (its login id is empty, so the seeds are files of the
// empty login id), twice: the second read finds the first one's friends already known. Nothing
// may be read outside the input, and the list can never hold more friends than the body has
// room for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "CPVClient.h"
#include "SsiStream.h"
#include "pvco.h"

namespace {

// Every friend takes two dwords, a byte and three string counts from the body.
constexpr std::size_t kLeastFriendBytes = 4 + 4 + 1 + 3 * 2;

std::filesystem::path g_scratch;

// A core makes its data folder in the working folder as it is built: a scratch one, removed
// when the run ends.
void EnterScratchFolder() {
    g_scratch = std::filesystem::temp_directory_path() / ("vy_fuzz_user_data_" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_scratch);
    std::filesystem::current_path(g_scratch);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_scratch, ec);
    });
}

void PutBe(std::uint8_t* at, std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<std::uint8_t>(value);
}

void PutLe(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i, value >>= 8) at[i] = static_cast<std::uint8_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool entered = (EnterScratchFolder(), true);
    (void)entered;
    if (size < 1 || size > 200000) return 0;
    const std::uint8_t mode = data[0] % 3;
    std::vector<std::uint8_t> file(data + 1, data + size);
    std::size_t body = file.size();
    if (mode == 1 && file.size() >= 8) {
        PutLe(file.data() + 4, SsiAdler32(file.data() + 8, file.size() - 8));
    } else if (mode == 2) {
        if (file.size() < 4) return 0;
        body = file.size() - 4;
        std::vector<std::uint8_t> whole(8 + 16);
        std::memcpy(whole.data(), "ssi2", 4);
        whole[8] = 0x18;
        PutBe(&whole[9], static_cast<std::uint32_t>(12 + body), 3);
        PutBe(&whole[13], static_cast<std::uint32_t>(body), 3);
        std::memcpy(&whole[20], file.data(), 4);
        whole.insert(whole.end(), file.begin() + 4, file.end());
        PutLe(whole.data() + 4, SsiAdler32(whole.data() + 8, whole.size() - 8));
        file.swap(whole);
    }
    CPVClient core;
    for (int round = 0; round < 2; ++round) {
        bool loaded = false;
        core.LoadUserDataFile(file, &loaded);
        std::vector<FriendInfo> friends;
        core.CopyFriends(friends);
        // A compressed body may be longer than the input; its plain length is bounded by the
        // inflate ratio the reader allows, far above this.
        if (mode == 2 && friends.size() > body / kLeastFriendBytes) __builtin_trap();
        if (!loaded && round == 0 && !friends.empty()) __builtin_trap();
    }
    return 0;
}
