#include "CTokenizer.h"

bool CTokenizer::Set(const std::string& text, const std::string& delimiters, char quote) {
    m_sText = text;
    m_sDelimiters = delimiters;
    m_cQuote = quote;
    m_nPos = 0;
    m_bFailed = false;
    SkipDelimiters();
    return m_nPos < m_sText.size();
}

void CTokenizer::SkipDelimiters() {
    while (m_nPos < m_sText.size() && IsDelimiter(m_sText[m_nPos])) ++m_nPos;
}

bool CTokenizer::Next(std::string& token) {
    token.clear();
    if (m_nPos >= m_sText.size()) return false;
    if (m_sText[m_nPos] == m_cQuote) {
        // The closing quote is looked for right after the opening one, so that an empty text
        // written as two quotes reads back as empty.
        std::size_t close = m_sText.find(m_cQuote, m_nPos + 1);
        if (close == std::string::npos) {
            m_bFailed = true;
            m_nPos = m_sText.size();
            return false;
        }
        token = m_sText.substr(m_nPos + 1, close - m_nPos - 1);
        m_nPos = close + 1;
    } else {
        std::size_t start = m_nPos;
        while (m_nPos < m_sText.size() && !IsDelimiter(m_sText[m_nPos])) ++m_nPos;
        token = m_sText.substr(start, m_nPos - start);
        // A quote inside a bare word could never be written back.
        if (token.find(m_cQuote) != std::string::npos) {
            m_bFailed = true;
            m_nPos = m_sText.size();
            return false;
        }
    }
    SkipDelimiters();
    return m_nPos < m_sText.size();
}

bool TokenizeScriptLine(const std::string& line, std::vector<std::string>& tokens) {
    tokens.clear();
    CTokenizer tok;
    if (!tok.Set(line, " \t\r\n", '!')) return true;
    std::string t;
    bool more;
    do {
        more = tok.Next(t);
        if (tok.Failed()) return false;
        tokens.push_back(t);
    } while (more);
    return true;
}
