/*
 * Edits the ten chat macros through the dialog and checks what reaches the settings store. Each
 * test fills the configuration with known texts, works a dialog, then drops the configuration and
 * reads the store through a new one. Storing happens on OK or Enter and covers all ten texts;
 * Escape leaves them as they were.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CConfig.h"
#include "CMacroEditDlg.h"
#include "plat/settings.h"

namespace {

class MacroEditTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the directory's name over the X's, so this must be a writable array. The
        // tests then leave the user's own settings alone.
        static char dir[] = "/tmp/macro_test_XXXXXX";
        if (mkdtemp(dir)) setenv("XDG_CONFIG_HOME", dir, 1);
    }
    void SetUp() override {
        // The installation made the family key; the game's own key is the client's.
        plat::settings::CreateKey(CConfig::kFamilyKey);
        config = std::make_unique<CConfig>();
        config->Load();
        // The directory is shared by the whole suite, so every macro is set again to undo an
        // earlier test.
        for (int i = 0; i < 10; ++i) config->SetMacro(i, ("old " + std::to_string(i)).c_str());
    }
    void TearDown() override { config.reset(); }
    // What a fresh run reads back from the settings store.
    static std::string Stored(int i) {
        CConfig fresh;
        fresh.Load();
        return fresh.GetMacro(i);
    }
    std::unique_ptr<CConfig> config;
};

}  // namespace

TEST_F(MacroEditTest, EditsOpenWithTheStoredMacrosAndOkStoresAllTen) {
    {
        CMacroEditDlg dialog;
        dialog.OnInitDialog();
        EXPECT_EQ(CMacroEditDlg::Current(), &dialog);
        EXPECT_EQ(dialog.GetEdit(3).GetText(), "old 3");
        dialog.GetEdit(0).SetName("");  // emptied
        dialog.GetEdit(7).SetName("gg wp");
        dialog.OnCommand(CMacroEditDlg::kOkId);
        EXPECT_TRUE(dialog.IsSaved());
    }
    EXPECT_EQ(CMacroEditDlg::Current(), nullptr);
    config.reset();
    EXPECT_EQ(Stored(0), "");
    EXPECT_EQ(Stored(7), "gg wp");
    EXPECT_EQ(Stored(3), "old 3");
}

TEST_F(MacroEditTest, EnterStoresAndWithoutStoringNothingChanges) {
    {
        CMacroEditDlg dialog;
        dialog.OnInitDialog();
        dialog.GetEdit(5).SetName("not kept");
        // Escape ends it without storing: the store keeps its texts.
        dialog.OnKey(256, 27, 0);
        EXPECT_EQ(dialog.GetResult(), DLG_CANCEL);
        EXPECT_FALSE(dialog.IsSaved());
    }
    // Read from the live configuration: the cancelled text must not have got into memory either.
    EXPECT_EQ(config->GetMacro(5), "old 5");
    {
        CMacroEditDlg dialog;
        dialog.OnInitDialog();
        dialog.GetEdit(9).SetName("kept");
        // Enter arrives from the last of the ten edits, whose ids run on from kFirstEditId.
        dialog.ForwardKey(256, 13, 0, CMacroEditDlg::kFirstEditId + 9);
        EXPECT_TRUE(dialog.IsSaved());
    }
    config.reset();
    EXPECT_EQ(Stored(9), "kept");
    EXPECT_EQ(Stored(5), "old 5");
}
