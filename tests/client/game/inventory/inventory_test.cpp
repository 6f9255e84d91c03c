// The item inventory against shop data files written by Python (zlib, struct).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CItemInventoryMan.h"
#include "Common/CException.h"

namespace fs = std::filesystem;

namespace {

// Loads generated shop data folders into CItemInventoryMan, one folder per case, and compares its
// checksums with the text stored beside the data. ShopDir has a static ShopFiles run the Python
// script once per process and remove the results at exit. InventoryTest::Enter makes one case the
// working folder and returns its expected.txt. The working folder belongs to the whole process, so
// Enter has to come before Load, and the fixture restores the old folder after each test.
class ShopFiles {
public:
    // The process id keeps test processes running side by side out of each other's folders;
    // leftovers under a reused id are wiped first.
    ShopFiles() : dir_(testing::TempDir() + "/vy_shop_" + std::to_string(::getpid())) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::string cmd = std::string(VY_PYTHON) + " " VY_SOURCE_DIR "/tests/client/game/inventory/make_shop_files.py " + dir_;
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    ~ShopFiles() {
        std::error_code ec;
        // The error_code overload reports failure without throwing, which would end the process if
        // it left a destructor.
        fs::remove_all(dir_, ec);
    }
    std::string dir_;
};

const std::string& ShopDir() {
    static const ShopFiles files;
    return files.dir_;
}

class InventoryTest : public ::testing::Test {
protected:
    void SetUp() override { old_ = fs::current_path(); }
    void TearDown() override { fs::current_path(old_); }
    // Enters the case's folder (the client reads the files from its working folder) and returns
    // what expected.txt says.
    std::string Enter(const std::string& name) {
        // Throws if the folder does not exist, so a misspelt case name fails its test.
        fs::current_path(ShopDir() + "/" + name);
        std::ifstream f("expected.txt");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    static std::string Sums(const CItemInventoryMan& man) {
        char buf[64];
        // Compared as text: three sums of eight hex digits with single spaces, so expected.txt
        // must not end in a newline.
        std::snprintf(buf, sizeof buf, "%08x %08x %08x", man.GetStockSum(), man.GetStringTableSum(),
                      man.GetPackageMapSum());
        return buf;
    }
    fs::path old_;
};

TEST_F(InventoryTest, ChecksumsOfTheShopFiles) {
    for (const char* name : {"valid", "missing", "none", "badtag", "badsum", "sumstart1", "short", "emptyblob"}) {
        const std::string expected = Enter(name);
        CItemInventoryMan man;
        // Load returns 1 for the damaged and absent files too; only the sums tell these cases
        // apart.
        EXPECT_EQ(man.Load(), 1) << name;
        EXPECT_EQ(Sums(man), expected) << name;
    }
}

TEST_F(InventoryTest, ValidFilesGiveNonZeroSumsAndAReloadStartsOver) {
    Enter("valid");
    CItemInventoryMan man;
    man.Load();
    EXPECT_NE(man.GetStockSum(), 0u);
    EXPECT_NE(man.GetStringTableSum(), 0u);
    EXPECT_NE(man.GetPackageMapSum(), 0u);
    Enter("none");
    // The same object loads again, so sums left over from the valid files would show here.
    man.Load();
    EXPECT_EQ(Sums(man), "00000000 00000000 00000000");
}

TEST_F(InventoryTest, BlobWithAWrongMagicBehindARightChecksumPassesTheExceptionOn) {
    EXPECT_EQ(Enter("badmagic"), "throws");
    CItemInventoryMan man;
    EXPECT_THROW(man.Load(), CAppException);
}

TEST_F(InventoryTest, ServiceStateAfterLoad) {
    // Holds only while no other manager is alive, since the constructor registers the instance and
    // the destructor clears it.
    EXPECT_EQ(CItemInventoryMan::GetInstance(), nullptr);
    Enter("none");
    {
        CItemInventoryMan man;
        EXPECT_EQ(CItemInventoryMan::GetInstance(), &man);
        EXPECT_EQ(man.GetName(), "ItemInventory");
        man.Load();
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(man.GetInventoryFlag(i, 0));
            EXPECT_TRUE(man.GetInventoryFlag(i, 1));
            const CItemInventory& inv = man.GetInventory(i);
            EXPECT_EQ(inv.m_nCount, 0);
            for (const auto& array : inv.m_aArrays) {
                for (int col = 0; col < CItemInventory::kColumns; ++col) {
                    EXPECT_EQ(array[0][col], -1);
                    EXPECT_EQ(array[1][col], 0);
                    EXPECT_EQ(array[2][col], 0);
                }
            }
            EXPECT_EQ(inv.m_aTables.size() * inv.m_aTables[0].size(), 800u);
        }
    }
    EXPECT_EQ(CItemInventoryMan::GetInstance(), nullptr);
}

}  // namespace
