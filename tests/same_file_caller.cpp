// Starts a program with standard input and output on one file, as a caller other than cmd
// may (cmd itself refuses the case): same_file_caller PROGRAM FILE append|over.
// The input reads from the file's start; the output appends to it, or writes over it from
// the start. Exits with the program's status.
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc != 4) return 100;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE input = CreateFileA(argv[2], GENERIC_READ, share, &inherited, OPEN_EXISTING, 0, nullptr);
    const DWORD access = std::strcmp(argv[3], "append") == 0 ? FILE_APPEND_DATA : GENERIC_WRITE;
    const HANDLE output = CreateFileA(argv[2], access, share, &inherited, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) return 101;
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = input;
    start.hStdOutput = output;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started;
    if (!CreateProcessA(argv[1], nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &started)) return 102;
    WaitForSingleObject(started.hProcess, INFINITE);  // the test bounds the time and the file's size
    DWORD status = 103;
    GetExitCodeProcess(started.hProcess, &status);
    return static_cast<int>(status);
}
