// cv-library-check: the installers' check of the device library by the program's own rule, as a
// run with administrator rights applies it (it is not installed).
//   cv-library-check --file PATH     the library (when it is not there yet, its folder)
//   cv-library-check --folder PATH   a folder a library is to be put into
// Prints why the library would be refused and exits 1; 0 when it would be loaded, 2 for a
// usage error.
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "platform/win32/Win32Platform.h"

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 3) {
        std::fputs("usage: cv-library-check (--file | --folder) PATH\n", stderr);
        return 2;
    }
    const std::wstring kind = argv[1];
    const std::string path = platform::Narrow(argv[2]);
    std::string refusal;
    if (kind == L"--file" && GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES) {
        std::string resolved;
        refusal = platform::Win32LibraryPathRefusal(path, true, &resolved);
    } else if (kind == L"--file" || kind == L"--folder") {
        const size_t slash = path.find_last_of("\\/");
        refusal = platform::Win32LibraryFolderRefusal(
            kind == L"--folder" || slash == std::string::npos ? path : path.substr(0, slash));
    } else {
        std::fputs("usage: cv-library-check (--file | --folder) PATH\n", stderr);
        return 2;
    }
    if (refusal.empty()) return 0;
    std::printf("%s\n", refusal.c_str());
    return 1;
}
