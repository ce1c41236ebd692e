// Text-mode reads as the program's readers make them (260-character buffer, so at most 259
// characters per read): one table that our reader and the C runtime's own text mode must both
// give, case by case.
#pragma once

#include <string>
#include <vector>

namespace cvtest {

struct TextModeCase {
    const char* name;
    std::string content;             // the file's bytes
    std::vector<std::string> reads;  // what each read returns, in order, until the end
};

inline std::string Repeat(size_t count, char c) {
    return std::string(count, c);
}

inline std::vector<TextModeCase> TextModeCases() {
    using std::string;
    const string nul("\0", 1);
    return {
        {"CR LF", "ab\r\ncd\r\n", {"ab\n", "cd\n"}},
        {"LF", "ab\ncd\n", {"ab\n", "cd\n"}},
        {"lone CR stays", "a\rb\r\r\n", {"a\rb\r\n"}},
        {"CR at the end of the file", "ab\r", {"ab\r"}},
        {"LF CR", "ab\n\rcd\r\n", {"ab\n", "\rcd\n"}},
        {"Ctrl-Z in the middle",
         "ab\r\ncd\x1a"
         "ef\r\n",
         {"ab\n", "cd"}},
        {"Ctrl-Z at the end", "ab\r\n\x1a", {"ab\n"}},
        {"Ctrl-Z first",
         "\x1a"
         "ab\r\n",
         {}},
        {"CR before Ctrl-Z", "ab\r\x1a\n", {"ab\r"}},
        {"258 characters", Repeat(258, 'x') + "\r\n", {Repeat(258, 'x') + "\n"}},
        {"259 characters", Repeat(259, 'x') + "\r\n", {Repeat(259, 'x'), "\n"}},
        {"260 characters", Repeat(260, 'x') + "\r\n", {Repeat(259, 'x'), "x\n"}},
        {"260 characters, LF", Repeat(260, 'x') + "\n", {Repeat(259, 'x'), "x\n"}},
        {"600 characters",
         Repeat(600, '0') + "\r\n1\r\n",
         {Repeat(259, '0'), Repeat(259, '0'), Repeat(82, '0') + "\n", "1\n"}},
        // The 259th character is a CR that no LF follows: it fills the read.
        {"CR CR LF at the read limit", Repeat(258, 'x') + "\r\r\n", {Repeat(258, 'x') + "\r", "\n"}},
        {"259 characters, no line end", Repeat(259, 'x'), {Repeat(259, 'x')}},
        // CR LF split across the readers' internal buffers (4 KiB and 64 KiB).
        {"CR LF across 4 KiB", Repeat(4095, 'y') + "\r\nend\r\n",
         [] {
             std::vector<string> r(15, Repeat(259, 'y'));
             r.push_back(Repeat(4095 - 15 * 259, 'y') + "\n");
             r.push_back("end\n");
             return r;
         }()},
        {"CR LF across 64 KiB", Repeat(65535, 'z') + "\r\nend\r\n",
         [] {
             std::vector<string> r(253, Repeat(259, 'z'));
             r.push_back(Repeat(65535 - 253 * 259, 'z') + "\n");
             r.push_back("end\n");
             return r;
         }()},
        {"empty file", "", {}},
        {"no final line end", "ab\r\ncd", {"ab\n", "cd"}},
        {"NUL byte", "a" + nul + "b\r\n" + nul + "\r\n", {"a" + nul + "b\n", nul + "\n"}},
        {"only line ends", "\r\n\n\r\n", {"\n", "\n", "\n"}},
    };
}

}  // namespace cvtest
