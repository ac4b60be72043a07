// A Windows caller of the programs, for what cmd does not do: it hands down standard handles
// of its own making, and exits with the program's status.
//   windows_caller same-file PROGRAM FILE append|over
//       one file as both standard input (read from its start) and standard output (appended
//       to, or written over from the start); cmd itself refuses `tailtrim < f >> f`
//   windows_caller pipe PROGRAM
//       the caller's own standard input, copied into a Win32 pipe (CreatePipe) that is the
//       program's standard input; the writer's end closes when the copy is done
//   windows_caller chain FIRST SECOND
//       FIRST's standard output into SECOND's standard input through a Win32 pipe, both
//       running at once, as a pipe between two programs is on Windows; the status is
//       SECOND's, or 104 where FIRST's is not 0
#include <windows.h>

#include <cstring>

namespace {

SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};

// The started program's process, or nullptr.
HANDLE run(const char* program, HANDLE input, HANDLE output) {
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = input;
    start.hStdOutput = output;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started;
    if (!CreateProcessA(program, nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &started)) return nullptr;
    CloseHandle(started.hThread);
    return started.hProcess;
}

int status_of(HANDLE process) {
    WaitForSingleObject(process, INFINITE);  // the test bounds the time and the files' sizes
    DWORD status = 103;
    GetExitCodeProcess(process, &status);
    return static_cast<int>(status);
}

int same_file(const char* program, const char* file, bool append) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE input = CreateFileA(file, GENERIC_READ, share, &inherited, OPEN_EXISTING, 0, nullptr);
    const HANDLE output =
        CreateFileA(file, append ? FILE_APPEND_DATA : GENERIC_WRITE, share, &inherited, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) return 101;
    const HANDLE process = run(program, input, output);
    return process == nullptr ? 102 : status_of(process);
}

int through_a_pipe(const char* program) {
    HANDLE reader, writer;
    if (!CreatePipe(&reader, &writer, &inherited, 0)) return 101;
    SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);  // or the pipe never ends for the program
    const HANDLE process = run(program, reader, GetStdHandle(STD_OUTPUT_HANDLE));
    if (process == nullptr) return 102;
    CloseHandle(reader);
    char piece[4096];
    DWORD got, put;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), piece, sizeof piece, &got, nullptr) && got > 0) {
        if (!WriteFile(writer, piece, got, &put, nullptr)) break;
    }
    CloseHandle(writer);
    return status_of(process);
}

// Starts `program` with `own` inheritable for that start alone: each end of a pipe must be
// one program's, or the pipe never ends.
HANDLE run_with(HANDLE own, const char* program, HANDLE input, HANDLE output) {
    SetHandleInformation(own, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    const HANDLE process = run(program, input, output);
    SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
    return process;
}

int chain(const char* first, const char* second) {
    HANDLE reader, writer;
    if (!CreatePipe(&reader, &writer, nullptr, 0)) return 101;
    const HANDLE writing = run_with(writer, first, GetStdHandle(STD_INPUT_HANDLE), writer);
    const HANDLE reading = run_with(reader, second, reader, GetStdHandle(STD_OUTPUT_HANDLE));
    if (writing == nullptr || reading == nullptr) return 102;
    CloseHandle(reader);
    CloseHandle(writer);
    const int status = status_of(reading);
    return status_of(writing) != 0 ? 104 : status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "same-file") == 0)
        return same_file(argv[2], argv[3], std::strcmp(argv[4], "append") == 0);
    if (argc == 3 && std::strcmp(argv[1], "pipe") == 0) return through_a_pipe(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "chain") == 0) return chain(argv[2], argv[3]);
    return 100;
}
