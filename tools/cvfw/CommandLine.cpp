#include "CommandLine.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli {

bool OptionReader::Next() {
    if (++at_ >= argc_) return false;
    arg_ = argv_[at_];
    return true;
}

bool OptionReader::Value(const char* what, std::string* value) {
    const std::string option = arg_;
    if (at_ + 1 >= argc_) {
        Fail(option + " needs " + what);
        return false;
    }
    *value = argv_[++at_];
    return true;
}

bool OptionReader::Index(int* value) {
    const std::string option = arg_;
    std::string text;
    if (!Value("a number (0, 1, ...)", &text)) return false;
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || number > 0xFFFF) {
        Fail(option + " needs a number (0, 1, ...), not \"" + text + "\"");
        return false;
    }
    *value = static_cast<int>(number);
    return true;
}

int OptionReader::Unknown() {
    return Fail("unknown option " + arg_);
}

int OptionReader::Fail(const std::string& message) {
    std::fprintf(stderr, "cvfw %s: %s\n", command_, message.c_str());
    return 2;
}

bool WantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\x%02x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

bool TakeOutputOption(const char* command, int* argc, char** argv, std::string* output) {
    int kept = 1;
    bool seen = false;
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 || std::strcmp(argv[i], "--output") == 0) {
            if (i + 1 >= *argc) {
                std::fprintf(stderr, "cvfw %s: %s needs a file name\n", command, argv[i]);
                return false;
            }
            if (seen) {
                std::fprintf(stderr, "cvfw %s: %s given twice\n", command, argv[i]);
                return false;
            }
            seen = true;
            *output = argv[++i];
            continue;
        }
        argv[kept++] = argv[i];
    }
    *argc = kept;
    return true;
}

bool TakeFlag(const char* flag, int* argc, char** argv) {
    int kept = 1;
    bool seen = false;
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0)
            seen = true;
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    return seen;
}

int WriteBinary(const char* command, const std::string& output, const void* data, size_t size) {
    if (output.empty() || output == "-") {
        if (isatty(STDOUT_FILENO) == 1) {
            std::fprintf(stderr,
                         "cvfw %s: will not write binary data to a terminal (use -o FILE, or a pipe)\n",
                         command);
            return 2;
        }
        if ((size != 0 && std::fwrite(data, 1, size, stdout) != size) || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "cvfw %s: could not write to standard output\n", command);
            return 1;
        }
        return 0;
    }
    std::FILE* file = std::fopen(output.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "cvfw %s: cannot write %s: %s\n", command, output.c_str(), std::strerror(errno));
        return 1;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "cvfw %s: could not write %s\n", command, output.c_str());
        return 1;
    }
    return 0;
}

}  // namespace cli
