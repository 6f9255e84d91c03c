/*
 * Runs the chat word filter over a test table, a table made to trap it, and the built-in table,
 * whose entries are checked against limits on length and content.
 */
#include "ChatWordFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "word_cases.h"

TEST(ChatWordFilter, CasesAgainstTheTestTable) {
    for (const WordCase& c : kWordCases) {
        std::string text = c.input;
        FilterChatWords(text, kTestWords, std::size(kTestWords));
        EXPECT_EQ(text, c.expected) << c.what;
    }
}

TEST(ChatWordFilter, EntryWhoseReplacementHoldsItsWordIsSkippedInsteadOfLoopingForEver) {
    // "xaby" still contains "ab", so replacing until no match is left would never end. The entry
    // after it must still work.
    const ChatWordEntry table[] = {{"ab", "xaby"}, {"cd", "*"}};
    std::string text = "ab cd";
    FilterChatWords(text, table, 2);
    EXPECT_EQ(text, "ab *");
}

TEST(ChatWordFilter, BuiltInTableKeepsItsRules) {
    ASSERT_GT(g_aChatWords_count, 0u);
    for (std::uint32_t i = 0; i < g_aChatWords_count; ++i) {
        const std::string word = g_aChatWords[i].pszWord;
        const std::string repl = g_aChatWords[i].pszReplacement;
        EXPECT_GE(word.size(), 2u) << i;
        EXPECT_LE(word.size(), 11u) << i;
        EXPECT_LE(repl.size(), 8u) << i;
        // An entry that broke this would be skipped by the filter.
        EXPECT_EQ(repl.find(word), std::string::npos) << i;
    }
    std::string text = "idiot";
    FilterChatWords(text);
    EXPECT_EQ(text, "*****");
}
