// Which names the responder hands out: only regular files inside the installation folder.
#include "LUMQueryResponder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lum_test_util.h"

namespace {

namespace fs = std::filesystem;

// Builds an installation folder beside an "outside" folder, makes the installation current, and
// puts links in it that lead both ways. The table then runs each name through ServablePath: a name
// that may be handed out gives a non-empty path, a refused one an empty path. The relative names
// rely on `in` being set up first.
TEST(LumResponderNames, OnlyRegularFilesInsideTheFolder) {
    lumtest::TempDir dir;
    const fs::path outside = dir.path() / "outside";
    const fs::path install = dir.path() / "install";
    fs::create_directories(outside);
    fs::create_directories(install);
    lumtest::InDir in(install);
    lumtest::WriteBytes("ok.pak", {1, 2, 3});
    fs::create_directories("Data/Sub");
    lumtest::WriteBytes("Data/Sub/inner.pak", {4});
    const fs::path secret = outside / "secret.txt";
    lumtest::WriteBytes(secret.string(), {5});
    fs::create_symlink(secret, "link_out");
    fs::create_symlink(fs::absolute("ok.pak"), "link_in");
    fs::create_directory_symlink(outside, "dir_out");

    // A link is judged by where it ends: link_in leads back to ok.pak and is served, link_out is
    // not, though both lie in the folder.
    const struct {
        const char* name;
        bool served;
    } cases[] = {
        {"ok.pak", true},
        {"OK.PAK", true},  // letter case ignored, as everywhere in the agent
        {"data\\sub\\inner.pak", true},
        {"Data/Sub/inner.pak", true},
        {"link_in", true},
        {"link_out", false},
        {"dir_out\\secret.txt", false},
        {"..\\secret.txt", false},
        {"Data\\..\\..\\secret.txt", false},
        {"\\ok.pak", false},
        {"/etc/passwd", false},
        {"c:\\ok.pak", false},
        {"*.pak", false},
        {"ok.pa?", false},
        {"Data", false},
        {"missing.pak", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(!lum::LUMQueryResponder::ServablePath(c.name).empty(), c.served) << c.name;
}

}  // namespace
