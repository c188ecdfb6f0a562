// The process footprint from /proc. Only POSIX (Linux) code belongs in this file.
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "process_footprint.h"

namespace mau::host {

// Each entry of /proc/self/task is one thread. Names starting with '.' are skipped to drop "." and
// "..". If the directory cannot be opened, this returns 0.
size_t CountThreads() {
  size_t threads = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] != '.') ++threads;
    }
    closedir(tasks);
  }
  return threads;
}

ProcessFootprint ReadProcessFootprint() {
  ProcessFootprint footprint;
  footprint.threads = CountThreads();
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    ++footprint.mappings;
    // "start-end perms ...", in hexadecimal.
    size_t dash = 0;
    // stoull stops at '-' and leaves its index in dash, so the end is parsed from the text after
    // it. For example, "7f00-7f10 r-xp" adds 0x10, which is 16 bytes.
    const unsigned long long start = std::stoull(line, &dash, 16);
    const unsigned long long end = std::stoull(line.substr(dash + 1), nullptr, 16);
    footprint.mappedBytes += static_cast<size_t>(end - start);
  }
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  // The second field of statm is resident pages. For example, 300 pages times 4096 is 1228800
  // bytes.
  statm >> pages >> resident;
  footprint.residentBytes = resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return footprint;
}

void HoldHostLibraries() {}

}  // namespace mau::host
