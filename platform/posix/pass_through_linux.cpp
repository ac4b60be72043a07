// POSIX layer on Linux, passing whole blocks through the kernel: the bytes of every block
// but the final one need never cross into the program. A refusal or a failure at any point
// hands over to the ordinary reads and writes, exactly where the kernel stopped; they meet
// a lasting fault again and tell it.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/layer.hpp"
#include "platform/system.hpp"

namespace sys {
namespace {

using namespace posix;

// Under this much, from a file, the calls that set up the pass cost more than they save.
constexpr off_t PASS_THRESHOLD = off_t{64} * 1024;
constexpr std::size_t PIPE_SIZE = 1 << 20;
constexpr std::size_t PASS_CHUNK = 16 << 20;  // a call at a time, so that a signal is seen soon

// What one pass call did: moved bytes (> 0), or stopped. EINTR is tried again; EAGAIN, from
// a non-blocking output, is waited out.
template <typename Call>
ssize_t move_some(Call call) {
    for (;;) {
        const ssize_t done = call();
        if (done >= 0) return done;
        if (errno == EINTR) continue;
        if (!not_ready(errno) || !wait_until_ready(1, POLLOUT)) return -1;
    }
}

// A larger pipe between the filter and its neighbour lets each take more at a time, with
// fewer switches between them. Never smaller than it is; where it cannot grow, it stays.
void enlarge_pipe(int fd) {
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    if (size > 0 && static_cast<std::size_t>(size) < PIPE_SIZE) ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(PIPE_SIZE));
}

// A call may stop inside a block; the ordinary path must start on a block's edge, so the
// rest of that block goes through the layer's own reads and writes, unseen by the filter.
// Where the input ends inside that rest (a file cut meanwhile), what came is the final
// block: it goes back to the input, for the filter to read and trim.
void finish_block(std::uint16_t block_size, std::uint64_t passed) {
    auto rest = static_cast<std::uint16_t>((block_size - passed % block_size) % block_size);
    std::uint8_t piece[4096];
    while (rest > 0) {
        const auto ask = static_cast<std::uint16_t>(rest < sizeof piece ? rest : sizeof piece);
        const read_result got = read_input(piece, ask);
        // A failure is kept, for the filter's next read or write to meet.
        if (got.count < ask) return give_back_input(piece, got.count);
        if (!write_output(piece, got.count)) return;
        rest = static_cast<std::uint16_t>(rest - ask);
    }
}

// From a regular file: everything but its last whole block and the part block after it, so
// that the filter always reads the end itself. The size is asked again before each call, and
// into a pipe no call waits: a file that shrinks while a slow reader holds the pass up is
// met between calls, and its new end is still the filter's to read.
void pass_from_file(std::uint16_t block_size, const struct stat& input) {
    const off_t start = ::lseek(0, 0, SEEK_CUR);
    if (start < 0 || input.st_size - start < PASS_THRESHOLD) return;

    const bool to_a_file = output_is_a_file();
    const bool to_a_pipe = output_is_a_pipe();
    if (to_a_pipe) enlarge_pipe(1);
    std::uint64_t passed = 0;
    for (struct stat now {}; ::fstat(0, &now) == 0 && now.st_size - start >= off_t{2} * block_size;) {
        const auto length = static_cast<std::uint64_t>(now.st_size - start);
        const std::uint64_t passable = length - length % block_size - block_size;
        if (passable <= passed) break;
        const std::uint64_t left = passable - passed;
        const std::size_t ask = left < PASS_CHUNK ? static_cast<std::size_t>(left) : PASS_CHUNK;
        // File to file the kernel may share the blocks or copy them on the device itself; file
        // pages go into a pipe by reference, and to anything else through sendfile.
        const ssize_t done =
            to_a_file   ? move_some([&] { return ::copy_file_range(0, nullptr, 1, nullptr, ask, 0); })
            : to_a_pipe ? move_some([&] { return ::splice(0, nullptr, 1, nullptr, ask, SPLICE_F_NONBLOCK); })
                        : move_some([&] { return ::sendfile(1, 0, nullptr, ask); });
        if (done <= 0) break;  // refused, failed, or the file has shrunk
        passed += static_cast<std::uint64_t>(done);
    }
    finish_block(block_size, passed);
}

// From a pipe, whose end is known only when it comes: what arrives is moved into a pipe of
// the layer's own, and only whole blocks move on from there. The rest stays in hand until
// more comes; at the end it is the final block, which the filter reads. One move straight
// from the input's pipe to the output's takes fewer calls, but locks both pipes while it
// runs, so that neither neighbour can write or read meanwhile: on 1 GiB it took a tenth
// longer than the two moves through a pipe of the layer's own (bench/results.md).
void pass_from_pipe(std::uint16_t block_size) {
    int own[2];
    if (::pipe2(own, O_CLOEXEC) != 0) return;
    enlarge_pipe(0);
    enlarge_pipe(1);
    ::fcntl(own[1], F_SETPIPE_SZ, static_cast<int>(TRANSFER_SIZE));
    const int size = ::fcntl(own[1], F_GETPIPE_SZ);
    // What is left in hand at the end must fit the layer's input transfer.
    const std::size_t capacity =
        size > 0 && static_cast<std::size_t>(size) < TRANSFER_SIZE ? static_cast<std::size_t>(size) : TRANSFER_SIZE;

    std::size_t in_hand = 0;
    std::uint64_t passed = 0;
    for (bool going = true; going;) {
        // Small pieces in hand each take one of the own pipe's slots, and a full own pipe
        // would wait for ever: so the move in never waits, and once it would, the ordinary
        // reads take over. The wait for input is poll's.
        if (!wait_until_ready(0, POLLIN)) break;
        ssize_t came;
        do came = ::splice(0, nullptr, own[1], nullptr, capacity - in_hand, SPLICE_F_NONBLOCK);
        while (came < 0 && errno == EINTR);
        if (came <= 0) break;  // the end of the input, a full own pipe, a refusal or a failure
        in_hand += static_cast<std::size_t>(came);
        for (std::size_t whole = in_hand - in_hand % block_size; whole > 0;) {
            const ssize_t went = move_some([&] { return ::splice(own[0], nullptr, 1, nullptr, whole, 0); });
            if (went <= 0) {
                going = false;
                break;
            }
            whole -= static_cast<std::size_t>(went);
            in_hand -= static_cast<std::size_t>(went);
            passed += static_cast<std::uint64_t>(went);
        }
    }
    preload_input(own[0], in_hand);
    ::close(own[0]);
    ::close(own[1]);
    finish_block(block_size, passed);
}

}  // namespace

void pass_whole_blocks(std::uint16_t block_size) {
    struct stat input {};
    if (::fstat(0, &input) != 0) return;
    if (S_ISREG(input.st_mode)) pass_from_file(block_size, input);
    else if (S_ISFIFO(input.st_mode)) pass_from_pipe(block_size);
}

}  // namespace sys
