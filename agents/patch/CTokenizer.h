// Splits a script line into tokens: runs of non-delimiters, or texts between quote characters.
#pragma once

#include <string>
#include <vector>

class CTokenizer {
public:
    // True when a token follows.
    bool Set(const std::string& text, const std::string& delimiters, char quote);
    // Takes the next token; true when a further token follows. A quoted token without its
    // closing quote is malformed: the token is empty, Failed() becomes true and false is returned.
    bool Next(std::string& token);
    bool Failed() const { return m_bFailed; }

private:
    bool IsDelimiter(char c) const { return m_sDelimiters.find(c) != std::string::npos; }
    void SkipDelimiters();

    std::string m_sText;
    std::string m_sDelimiters;
    char m_cQuote = '!';
    std::size_t m_nPos = 0;
    bool m_bFailed = false;
};

// The tokens of a script line (delimiters blank, tab, CR, LF; quote "!"). False when the line
// is malformed.
bool TokenizeScriptLine(const std::string& line, std::vector<std::string>& tokens);
