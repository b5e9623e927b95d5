/*
 * Counts the entries of a process's fd and task directories in /proc, and polls the first count
 * until it is low enough.
 */
#include "process_stats.h"

#include <dirent.h>

#include <thread>

namespace pelk_it {
namespace {

// Entries of a directory of /proc, the directory's own descriptor not counted.
int entries(const std::string& path, bool ownDescriptor) {
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(d)) count += entry->d_name[0] != '.';
    closedir(d);
    // opendir's own descriptor is listed when a process reads its own fd directory: 6 entries mean
    // 5 others.
    return ownDescriptor ? count - 1 : count;
}

}  // namespace

int openDescriptors(const std::string& pid) { return entries("/proc/" + pid + "/fd", pid == "self"); }

int threadCount(const std::string& pid) { return entries("/proc/" + pid + "/task", false); }

bool descriptorsDropTo(const std::string& pid, int most, Clock::time_point deadline) {
    for (;;) {
        int open = openDescriptors(pid);
        // -1 means unreadable, not few.
        if (open >= 0 && open <= most) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
}

}  // namespace pelk_it
