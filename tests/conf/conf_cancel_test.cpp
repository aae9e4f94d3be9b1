// read_conf and write_conf are no cancellation points: a thread cancelled
// while one of them waits on a FIFO goes on to the end of the call, which
// closes what it opened, and the cancellation acts at its next
// cancellation point.
#include <quillet.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "conf_entries.h"
#include "test_support.h"

using qtest::ConfPtr;

namespace {

class Cancel : public qtest::TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        fifo_ = path("fifo");
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        before_ = qtest::open_fds();
    }

    // Runs call in a thread that is cancelled once it waits on the FIFO
    // (wait_inside() returns then) and tests for the cancellation after
    // the call; true when the thread ended cancelled.
    template <class Call, class Inside>
    bool cancelled_after(Call call, Inside inside)
    {
        struct job {
            Call call;
        } j{call};
        pthread_t thread;
        EXPECT_EQ(pthread_create(
                      &thread, nullptr,
                      [](void *p) -> void * {
                          static_cast<job *>(p)->call();
                          pthread_testcancel();
                          return nullptr;
                      },
                      &j),
                  0);
        inside([&] { EXPECT_EQ(pthread_cancel(thread), 0); });
        void *how = nullptr;
        EXPECT_EQ(pthread_join(thread, &how), 0);
        return how == PTHREAD_CANCELED;
    }

    std::string fifo_;
    std::set<int> before_;
};

TEST_F(Cancel, ReadConfEndsWholeAndTheCancellationActsAfter)
{
    conf_entry *read = nullptr;
    std::atomic<bool> returned{false};
    const bool cancelled = cancelled_after(
        [&] {
            read = read_conf(fifo_.c_str(), "/nonexistent");
            returned = true;
        },
        [&](auto cancel) {
            // A writer's open without waiting succeeds once the reader
            // waits in its open.
            int fd;
            while ((fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
                std::this_thread::yield();
            cancel();
            ASSERT_EQ(write(fd, "k = v\n", 6), 6);
            close(fd);
        });
    ConfPtr list(read);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(returned);
    EXPECT_EQ(qtest::entries_of(list.get()), (qtest::Entries{{"k", "v"}}));
    EXPECT_EQ(qtest::open_fds(), before_);
}

// More than the FIFO holds, so that the writer waits in its writes.
TEST_F(Cancel, WriteConfEndsWholeAndTheCancellationActsAfter)
{
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "key" + std::to_string(i) + " = value\n";
    const std::string source = write_file("source.conf", text);
    ConfPtr big(read_conf(nullptr, source.c_str()));
    ASSERT_NE(big, nullptr);
    int result = -2;
    std::string got;
    const bool cancelled = cancelled_after(
        [&] { result = write_conf(fifo_.c_str(), big.get()); },
        [&](auto cancel) {
            // Returns once the writer has the FIFO open.
            const int fd = open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            cancel();
            char block[4096];
            ssize_t n;
            while ((n = read(fd, block, sizeof block)) > 0)
                got.append(block, static_cast<std::size_t>(n));
            close(fd);
        });
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(got, text);
    EXPECT_EQ(qtest::open_fds(), before_);
}

} // namespace
