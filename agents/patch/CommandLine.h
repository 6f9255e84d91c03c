// Command lines as the script and the patch information write them: one text, arguments
// separated by blanks, quotes around arguments that hold blanks.
#pragma once

#include <string>
#include <vector>

// Splits by the rules programs of the original platform use: blanks and tabs separate; a
// double quote starts or ends a quoted part; 2n backslashes before a quote give n backslashes
// and the quote counts; 2n+1 give n backslashes and a literal quote; other backslashes are
// kept as they are.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
