// Runs the Python fixture writer once per test program and hands out the folder it wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// Creates a folder named after the process in the test temp directory, has a Python script fill it
// with packs, and deletes it when the object dies. A function-local static holds the one instance,
// so the script runs at the first request and the folder lasts until the program ends.
class PackFixtureFolder {
public:
    PackFixtureFolder() : dir_(testing::TempDir() + "/vy_packs_" + std::to_string(::getpid())) {
        // A folder left by an earlier process with the same number is emptied first.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::string cmd = std::string(VY_PYTHON) + " " VY_SOURCE_DIR
                          "/tests/client/foundation/packs/make_fixtures.py " + dir_;
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "fixture writer failed: " << cmd;
    }
    ~PackFixtureFolder() {
        // The error code form keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

inline const std::string& PackFixtureDir() {
    static const PackFixtureFolder folder;
    return folder.dir();
}
