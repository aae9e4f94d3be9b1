// What wakes quillet watch: inotify events in the directories of the
// watched files, or, where inotify cannot be had, the end of each interval.
#ifndef QUILLET_TOOLS_CHANGE_WAITER_H
#define QUILLET_TOOLS_CHANGE_WAITER_H

#include "internal.h"
#include "watch_list.h"

#include <csignal>
#include <ctime>
#include <string>
#include <string_view>
#include <deque>
#include <unordered_map>
#include <vector>

namespace quillet::cli {

class change_waiter {
public:
    // Waits on inotify for the files of files: each file's directory, with
    // the name in it, is watched, so that a file replaced by a rename is
    // seen as well as one written in place; so are the directory of the
    // file a link names and a watched directory itself. Where that cannot
    // be had (no inotify instance or watch left, a directory on a file
    // system that sends no events for changes made elsewhere), why_polling()
    // says why, and each wait lasts an interval.
    explicit change_waiter(const watch_list &files);

    // Empty while inotify is in use.
    const std::string &why_polling() const noexcept { return why_polling_; }

    // What a wait found: the slots to look at again (in increasing order),
    // or every slot.
    struct wake {
        bool all = false;
        std::vector<std::size_t> slots;
    };

    // Waits, with the signal mask mask, until a watched file may have
    // changed (or, when polling, for interval), or a signal arrives.
    wake wait(const timespec &interval, const sigset_t &mask);

    // Looks at where the links among slots now lead, after they changed.
    void follow_links(std::span<const std::size_t> slots);

private:
    // The slots that events of one watch descriptor concern.
    struct watched_directory {
        std::unordered_multimap<std::string_view, std::size_t> names;
        std::vector<std::size_t> selves; // watched directories: any event
    };

    // Watches the directory of file for its name, which stands for slot.
    void watch_name(std::string_view file, std::size_t slot);
    // Watches the directory at slot itself, for changes of its entries.
    void watch_self(std::size_t slot);
    // Watches the directory of the file that the link at slot names now.
    void follow_link(std::size_t slot);
    // The descriptor of a new inotify watch of path, or -1 after give_up().
    int watch(const std::string &path, std::uint32_t mask);
    // Polls from now on, for the reason why (the first one given is kept).
    void give_up(std::string why);
    // Reads every pending event into found.
    void take_events(wake &found);

    const watch_list &files_;
    unique_fd inotify_;
    std::unordered_map<int, watched_directory> by_descriptor_;
    std::unordered_map<std::string, int> descriptor_of_; // by the directory's path
    // Every file a link was found to name (names holds views of them), and
    // the one each link names now.
    std::deque<std::string> link_targets_;
    std::unordered_map<std::size_t, const std::string *> link_target_of_;
    std::string why_polling_;
};

} // namespace quillet::cli

#endif
