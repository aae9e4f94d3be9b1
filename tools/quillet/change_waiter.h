// What wakes quillet watch: inotify events in the directories of the
// watched files, or, where inotify cannot be had, the end of each interval.
#ifndef QUILLET_TOOLS_CHANGE_WAITER_H
#define QUILLET_TOOLS_CHANGE_WAITER_H

#include "internal.h"
#include "text_index.h"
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
    // seen as well as one written in place; so are, once watch_found() is
    // called, the directory of the file a link names and a watched directory
    // itself. Where that cannot be had (no inotify instance or watch left, a
    // directory on a file system that sends no events for changes made
    // elsewhere), why_polling() says why, and each wait lasts an interval.
    // The names are watched from here on, by path alone: made before the
    // files' snapshot, a change made meanwhile wakes the first wait.
    explicit change_waiter(const watch_list &files);

    // Once files holds its snapshot: watches the watched directories
    // themselves and where the links lead, which the snapshot tells, and
    // returns their slots: a change between the snapshot and these watches
    // is seen only by a poll of them.
    std::vector<std::size_t> watch_found();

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
        // Each name's first entry; the entries' slots, and for each the next
        // entry of the same name (text_index::none after the last).
        text_index names;
        std::vector<std::size_t> slots;
        std::vector<std::size_t> next;
        std::vector<std::size_t> selves; // watched directories: any event

        void add(std::string_view name, std::size_t slot);
        template <class Visit>
        void each_slot_of(std::string_view name, Visit visit) const
        {
            for (std::size_t e = names.find(name); e != text_index::none; e = next[e])
                visit(slots[e]);
        }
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
