// The readData and writeData families: run a program joined to the caller
// by a pipe, with a callback of the caller on the other end.
#include "quillet.h"
#include "launch.h"

#include <charconv>
#include <fcntl.h>
#include <initializer_list>

using namespace quillet;

namespace {

enum class program_end { write, read };

// The child's end in decimal, as "%d" prints it.
struct descriptor_text {
    explicit descriptor_text(int fd) noexcept
    {
        *std::to_chars(digits.data(), digits.data() + digits.size() - 1, fd).ptr = '\0';
    }
    std::array<char, 16> digits{};
};

// One exchange: makes the pipe, starts the program with its end named last
// on the command line, hands the other end to call_back while the program
// runs, waits for the child and closes both ends. Returns the child's wait
// status; nothing, with errno set, when no status exists: nothing was
// started (no pipe, no trace line, no child; call_back was not called) or
// the wait failed.
template <class CallBack>
std::optional<int> exchange(std::initializer_list<const char *> texts, program_end end,
                            CallBack call_back) noexcept
{
    int ends[2];
    // Close-on-exec in the caller from the start, so that a program another
    // thread starts meanwhile neither inherits them nor takes one for its
    // standard error; the child passes both to its program.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    unique_fd read_end(above_stdio(ends[0]));
    unique_fd write_end(above_stdio(ends[1]));
    if (!read_end || !write_end)
        return std::nullopt;
    unique_fd &child_end = end == program_end::write ? write_end : read_end;
    const int parent_end = end == program_end::write ? read_end.get() : write_end.get();

    const descriptor_text fd_text(child_end.get());
    launch_plan plan;
    // A failed start shows the error line twice, as the pipe families have
    // always written it: log readers count on the pair.
    plan.error_lines = 2;
    plan.passed_on = {read_end.get(), write_end.get()};
    fill_command_line(plan, texts);
    plan.argv[texts.size()] = fd_text.digits.data();
    // With a null text the child writes no trace line.
    trace_line trace;
    if (!plan.has_null_text) {
        trace = make_trace_line("", {texts.begin(), 1});
        if (!trace)
            return std::nullopt;
        plan.trace = trace.view();
    }

    const started_child child = start_child(plan);
    if (child.pid < 0)
        return std::nullopt;
    // The program has its own copies of both ends by now. Without the
    // caller's copy of the program's end, the callback sees the pipe end
    // once the program (and whatever inherited its end) has ended: end of
    // file for a reader, EPIPE for a writer.
    child_end.reset();
    call_back(parent_end);
    return wait_for_child(child.pid);
}

int read_data(std::initializer_list<const char *> texts, data_reader reader) noexcept
{
    if (!reader) {
        errno = EINVAL;
        return 0;
    }
    cancellation_off no_cancel;
    int result = 0;
    const std::optional<int> status =
        exchange(texts, program_end::write, [&](int fd) { result = reader(fd); });
    return status == 0 ? result : 0;
}

int write_data(std::initializer_list<const char *> texts, data_writer writer) noexcept
{
    if (!writer) {
        errno = EINVAL;
        return -1;
    }
    cancellation_off no_cancel;
    // A program that ends without reading all turns the writer's next write
    // into EPIPE; the SIGPIPE that comes with it must not end the caller.
    return exchange(texts, program_end::read,
                    [&](int fd) {
                        signal_held no_sigpipe(SIGPIPE);
                        writer(fd);
                    })
        .value_or(-1);
}

} // namespace

extern "C" {

int readData(const char *path, data_reader reader) { return read_data({path}, reader); }

int readData1(const char *path, const char *arg1, data_reader reader)
{
    return read_data({path, arg1}, reader);
}

int readData2(const char *path, const char *arg1, const char *arg2, data_reader reader)
{
    return read_data({path, arg1, arg2}, reader);
}

int readData3(const char *path, const char *arg1, const char *arg2, const char *arg3,
              data_reader reader)
{
    return read_data({path, arg1, arg2, arg3}, reader);
}

int writeData(const char *path, data_writer writer) { return write_data({path}, writer); }

int writeData1(const char *path, const char *arg1, data_writer writer)
{
    return write_data({path, arg1}, writer);
}

} // extern "C"
