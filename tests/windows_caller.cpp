// A Windows caller of the programs, for what cmd does not do: it hands down standard handles
// of its own making, and exits with the program's status.
//   windows_caller files PROGRAM INPUT OUTPUT append|over [SKIP]
//       INPUT as standard input, read from SKIP bytes in (0 by default), and OUTPUT as
//       standard output, appended to or written over from the start; the same file may be
//       named twice, which cmd refuses for `tailtrim < f >> f`
//   windows_caller pipe PROGRAM [SIZE...]
//       the caller's own standard input, copied into a Win32 pipe (CreatePipe) that is the
//       program's standard input; where SIZEs are given, as writes of those sizes (0 too),
//       each after a pause so that the program waits for it, and none past 512 KiB; the
//       writer's end closes when the program has read all
//   windows_caller messages PROGRAM SIZE...
//       the same through a message-mode named pipe, one message of each SIZE
//   windows_caller server PROGRAM
//       the caller's own standard input, copied into a named pipe whose server end is the
//       caller's and whose client end is the program's standard input; the server ends as
//       servers do: FlushFileBuffers, DisconnectNamedPipe, CloseHandle
//   windows_caller reader PROGRAM COUNT close|disconnect
//       the program's standard output into a pipe, of which the caller reads COUNT bytes,
//       copies them to its own standard output, and goes away: it closes its end of a Win32
//       pipe (CreatePipe), or disconnects the server end of a named pipe and closes it
//   windows_caller chain FIRST SECOND
//       FIRST's standard output into SECOND's standard input through a Win32 pipe, both
//       running at once, as a pipe between two programs is on Windows; the status is
//       SECOND's, or 104 where FIRST's is not 0
//   windows_caller command PROGRAM FILE
//       PROGRAM with the command line that FILE holds (UTF-8), exactly, after its name
//   windows_caller serial FILE
//       prints the serial number of the volume that holds FILE, in hex
// The caller's own failures have statuses from 100 up, and a line on standard error.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};

int failed(int status, const char* what, const char* name = "") {
    std::fprintf(stderr, "windows_caller: %s%s: error %lu\n", what, name, GetLastError());
    return status;
}

// The started program's process, or nullptr. Under load, Wine now and then loses a new
// process in its own start-up (ERROR_INTERNAL_ERROR), before CreateProcess returns and so
// before any of the program's code has run: that start is made again.
HANDLE run(const char* program, HANDLE input, HANDLE output, WCHAR* command_line = nullptr) {
    static WCHAR name[MAX_PATH];
    if (MultiByteToWideChar(CP_UTF8, 0, program, -1, name, MAX_PATH) == 0) {
        failed(102, "too long a name: ", program);
        return nullptr;
    }
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = input;
    start.hStdOutput = output;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started;
    for (int tries = 1; !CreateProcessW(name, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &started);
         ++tries) {
        if (GetLastError() != ERROR_INTERNAL_ERROR || tries == 3) {
            failed(102, "cannot start ", program);
            return nullptr;
        }
    }
    CloseHandle(started.hThread);
    return started.hProcess;
}

int status_of(HANDLE process) {
    WaitForSingleObject(process, INFINITE);  // the test bounds the time and the files' sizes
    DWORD status = 103;
    GetExitCodeProcess(process, &status);
    return static_cast<int>(status);
}

int files(const char* program, const char* input_name, const char* output_name, bool append, const char* skip) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE input = CreateFileA(input_name, GENERIC_READ, share, &inherited, OPEN_EXISTING, 0, nullptr);
    const HANDLE output = CreateFileA(output_name, append ? FILE_APPEND_DATA : GENERIC_WRITE, share, &inherited,
                                      OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) return failed(101, "cannot open the files");
    LARGE_INTEGER offset;
    offset.QuadPart = std::strtoll(skip, nullptr, 10);
    if (!SetFilePointerEx(input, offset, nullptr, FILE_BEGIN)) return failed(101, "cannot seek the input");
    const HANDLE process = run(program, input, output);
    return process == nullptr ? 102 : status_of(process);
}

// The longest write (or message) the caller makes: a few of the programs' 128 KiB transfers.
char piece[1 << 19];

// The sizes of the writes asked for, each no longer than a piece; false, said, where one is.
bool sizes_fit(char** sizes, int count) {
    for (int i = 0; i < count; ++i) {
        if (std::strtoul(sizes[i], nullptr, 10) > sizeof piece) {
            std::fprintf(stderr, "windows_caller: a write of %s bytes: more than %u\n", sizes[i],
                         static_cast<unsigned>(sizeof piece));
            return false;
        }
    }
    return true;
}

// Copies the caller's standard input into `writer`: as it comes, or as writes (or messages)
// of the given sizes, with a pause before each so that the reader is waiting for it.
// Flushing waits until the reader has taken everything, which closing alone would not.
void feed(HANDLE writer, char** sizes, int count, bool disconnect = false) {
    const HANDLE from = GetStdHandle(STD_INPUT_HANDLE);
    DWORD got, put;
    if (count == 0) {
        while (ReadFile(from, piece, sizeof piece, &got, nullptr) && got > 0) {
            if (!WriteFile(writer, piece, got, &put, nullptr)) break;
        }
    }
    for (int i = 0; i < count; ++i) {
        const DWORD size = static_cast<DWORD>(std::strtoul(sizes[i], nullptr, 10));
        DWORD have = 0;
        while (have < size && ReadFile(from, piece + have, size - have, &got, nullptr) && got > 0) have += got;
        Sleep(200);
        if (!WriteFile(writer, piece, have, &put, nullptr)) break;
    }
    FlushFileBuffers(writer);
    if (disconnect) DisconnectNamedPipe(writer);
    CloseHandle(writer);
}

int through_a_pipe(const char* program, char** sizes, int count) {
    HANDLE reader, writer;
    if (!CreatePipe(&reader, &writer, &inherited, 0)) return failed(101, "cannot make a pipe");
    SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);  // or the pipe never ends for the program
    const HANDLE process = run(program, reader, GetStdHandle(STD_OUTPUT_HANDLE));
    if (process == nullptr) return 102;
    CloseHandle(reader);
    feed(writer, sizes, count);
    return status_of(process);
}

// A named pipe of the caller's own: its server end, made with `access` and `mode`, and its
// client end, opened with `client_access`; the one that `inherit` names can be inherited.
bool named_pipe(DWORD access, DWORD mode, DWORD client_access, bool inherit_server, HANDLE& server, HANDLE& client) {
    static char name[64] = "\\\\.\\pipe\\windows-caller-";
    for (std::size_t id = GetCurrentProcessId(), at = std::strlen(name); id != 0; id /= 10) name[at++] = char('0' + id % 10);
    server = CreateNamedPipeA(name, access, mode | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, inherit_server ? &inherited : nullptr);
    if (server == INVALID_HANDLE_VALUE) {
        failed(101, "cannot make the named pipe ", name);
        return false;
    }
    client = CreateFileA(name, client_access, 0, inherit_server ? nullptr : &inherited, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
        failed(101, "cannot open the named pipe ", name);
        return false;
    }
    return true;
}

int through_messages(const char* program, char** sizes, int count) {
    HANDLE reader, writer;
    if (!named_pipe(PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, GENERIC_WRITE, true, reader, writer))
        return 101;
    const HANDLE process = run(program, reader, GetStdHandle(STD_OUTPUT_HANDLE));
    if (process == nullptr) return 102;
    CloseHandle(reader);
    feed(writer, sizes, count);
    return status_of(process);
}

int from_a_server(const char* program) {
    HANDLE writer, reader;
    if (!named_pipe(PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, GENERIC_READ, false, writer, reader)) return 101;
    const HANDLE process = run(program, reader, GetStdHandle(STD_OUTPUT_HANDLE));
    if (process == nullptr) return 102;
    CloseHandle(reader);
    feed(writer, nullptr, 0, true);
    return status_of(process);
}

// Reads `count` bytes of what `program` writes, passes them on, and goes away.
int reader_goes_away(const char* program, const char* count_text, bool disconnect) {
    HANDLE reader, writer;
    if (disconnect) {
        if (!named_pipe(PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, GENERIC_WRITE, false, reader, writer)) return 101;
    } else {
        if (!CreatePipe(&reader, &writer, &inherited, 0)) return failed(101, "cannot make a pipe");
        SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);  // or the pipe never ends for the program
    }
    const HANDLE process = run(program, GetStdHandle(STD_INPUT_HANDLE), writer);
    if (process == nullptr) return 102;
    CloseHandle(writer);
    DWORD got, put;
    for (DWORD left = std::strtoul(count_text, nullptr, 10); left > 0; left -= got) {
        if (!ReadFile(reader, piece, left < sizeof piece ? left : sizeof piece, &got, nullptr) || got == 0) break;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), piece, got, &put, nullptr);
    }
    if (disconnect) DisconnectNamedPipe(reader);
    CloseHandle(reader);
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
    if (!CreatePipe(&reader, &writer, nullptr, 0)) return failed(101, "cannot make a pipe");
    const HANDLE writing = run_with(writer, first, GetStdHandle(STD_INPUT_HANDLE), writer);
    const HANDLE reading = run_with(reader, second, reader, GetStdHandle(STD_OUTPUT_HANDLE));
    if (writing == nullptr || reading == nullptr) return 102;
    CloseHandle(reader);
    CloseHandle(writer);
    const int status = status_of(reading);
    return status_of(writing) != 0 ? 104 : status;
}

int command(const char* program, const char* file) {
    const HANDLE source = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    static char text[4096];
    DWORD got = 0;
    if (source == INVALID_HANDLE_VALUE || !ReadFile(source, text, sizeof text - 1, &got, nullptr))
        return failed(101, "cannot read ", file);
    CloseHandle(source);
    static WCHAR line[4096];
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(got), line, 4095);
    line[length] = L'\0';
    const HANDLE process = run(program, GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), line);
    return process == nullptr ? 102 : status_of(process);
}

int serial(const char* file) {
    const HANDLE handle = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information))
        return failed(101, "cannot ask about ", file);
    std::printf("%08lx\n", information.dwVolumeSerialNumber);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "files") == 0)
        return files(argv[2], argv[3], argv[4], std::strcmp(argv[5], "append") == 0, argc == 7 ? argv[6] : "0");
    if (argc >= 3 && std::strcmp(argv[1], "pipe") == 0)
        return sizes_fit(argv + 3, argc - 3) ? through_a_pipe(argv[2], argv + 3, argc - 3) : 100;
    if (argc >= 4 && std::strcmp(argv[1], "messages") == 0)
        return sizes_fit(argv + 3, argc - 3) ? through_messages(argv[2], argv + 3, argc - 3) : 100;
    if (argc == 3 && std::strcmp(argv[1], "server") == 0) return from_a_server(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "reader") == 0)
        return reader_goes_away(argv[2], argv[3], std::strcmp(argv[4], "disconnect") == 0);
    if (argc == 4 && std::strcmp(argv[1], "chain") == 0) return chain(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "command") == 0) return command(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "serial") == 0) return serial(argv[2]);
    std::fprintf(stderr, "windows_caller: unknown use; see its first lines\n");
    return 100;
}
