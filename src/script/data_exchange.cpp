// The readData and writeData families: run a program joined to the caller
// by a pipe, with a callback of the caller on the other end.
#include "quillet.h"
#include "format_text.h"
#include "launch.h"

#include <fcntl.h>
#include <initializer_list>

using namespace quillet;

namespace {

enum class program_end { write, read };

// One exchange: makes the pipe, starts the program with its end named last
// on the command line, hands the other end to call_back while the program
// runs, waits for the child and closes both ends. Returns the child's wait
// status; nothing, with errno set, when no status exists: nothing was
// started (no pipe, no descriptor text, no child; call_back was not called)
// or the wait failed.
template <class CallBack>
std::optional<int> exchange(const char *path, std::initializer_list<const char *> texts,
                            program_end end, CallBack call_back) noexcept
{
    int ends[2];
    // Close-on-exec in the caller, so that a program another thread starts
    // meanwhile does not inherit them; the child clears the flag, and its
    // program holds both ends: its own by number, and the parent's too, so
    // that neither side depends on when the other closes.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    unique_fd read_end(above_stdio(ends[0]));
    unique_fd write_end(above_stdio(ends[1]));
    if (!read_end || !write_end)
        return std::nullopt;
    const int child_end = end == program_end::write ? write_end.get() : read_end.get();
    const int parent_end = end == program_end::write ? read_end.get() : write_end.get();

    const auto fd_text = descriptor_text(child_end);
    if (!fd_text)
        return std::nullopt;
    // Nulls are the child's to find; it then writes no trace line.
    bool none_null = path != nullptr;
    for (const char *text : texts)
        none_null = none_null && text;
    formatted_text trace;
    if (none_null) {
        trace = format_text("%s\n", {path});
        if (!trace)
            return std::nullopt;
    }

    exchange_plan plan{path, {}, texts.size(), fd_text.get(), trace.view(), parent_end, child_end};
    std::size_t i = 0;
    for (const char *text : texts)
        plan.texts[i++] = text;

    const pid_t pid = start_child(run_exchange_child, &plan);
    if (pid < 0)
        return std::nullopt;
    call_back(parent_end);
    const std::optional<int> status = wait_for_child(pid);
    // The write end first, then the read end, once the child has ended.
    write_end.reset();
    read_end.reset();
    return status;
}

int read_data(const char *path, std::initializer_list<const char *> texts,
              data_reader reader) noexcept
{
    if (!reader) {
        errno = EINVAL;
        return 0;
    }
    cancellation_off no_cancel;
    int result = 0;
    const std::optional<int> status =
        exchange(path, texts, program_end::write, [&](int fd) { result = reader(fd); });
    return status == 0 ? result : 0;
}

int write_data(const char *path, std::initializer_list<const char *> texts,
               data_writer writer) noexcept
{
    if (!writer) {
        errno = EINVAL;
        return -1;
    }
    cancellation_off no_cancel;
    return exchange(path, texts, program_end::read, writer).value_or(-1);
}

} // namespace

extern "C" {

int readData(const char *path, data_reader reader)
{
    return read_data(path, {}, reader);
}

int readData1(const char *path, const char *arg1, data_reader reader)
{
    return read_data(path, {arg1}, reader);
}

int readData2(const char *path, const char *arg1, const char *arg2, data_reader reader)
{
    return read_data(path, {arg1, arg2}, reader);
}

int readData3(const char *path, const char *arg1, const char *arg2, const char *arg3,
              data_reader reader)
{
    return read_data(path, {arg1, arg2, arg3}, reader);
}

int writeData(const char *path, data_writer writer)
{
    return write_data(path, {}, writer);
}

int writeData1(const char *path, const char *arg1, data_writer writer)
{
    return write_data(path, {arg1}, writer);
}

} // extern "C"
