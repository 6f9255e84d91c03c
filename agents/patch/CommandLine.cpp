/*
 * Splits one command line in a single pass, gathering characters in a buffer that becomes an
 * argument at a blank outside quotes or at the end of the text.
 */
#include "CommandLine.h"

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> args;
    std::string cur;
    bool inArg = false;
    bool quoted = false;
    std::size_t i = 0;
    const std::size_t n = commandLine.size();
    while (i < n) {
        char c = commandLine[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inArg) {
                args.push_back(cur);
                cur.clear();
                inArg = false;
            }
            ++i;
            continue;
        }
        // Set even by a quote that adds no character, so "" yields an empty argument.
        inArg = true;
        if (c == '\\') {
            std::size_t run = 0;
            while (i < n && commandLine[i] == '\\') {
                ++run;
                ++i;
            }
            if (i < n && commandLine[i] == '"') {
                // After an even run the quote stays unread and the next turn handles it: a\\"b c"
                // gives a\b c.
                cur.append(run / 2, '\\');
                if (run % 2) {
                    cur += '"';
                    ++i;
                }
            } else {
                cur.append(run, '\\');
            }
            continue;
        }
        if (c == '"') {
            // Inside quotes a doubled quote is one literal quote and the quoted part goes on.
            if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                cur += '"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        cur += c;
        ++i;
    }
    if (inArg) args.push_back(cur);
    return args;
}
