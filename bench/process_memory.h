#pragma once
// What a benchmark reads of a running process's memory from /proc: its peak resident set and
// the resident part of its own program's code.

#include <sys/types.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace bench {

/// The process's peak resident set so far (VmHWM), in kB; -1 when it cannot be read. The
/// kernel's ru_maxrss of the ended process is the same figure; reading it while the process
/// runs keeps it per session, where RUSAGE_CHILDREN would be the maximum over every child this
/// benchmark ever waited for.
inline long peakRssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

/// The resident part of the tool's own program file's code (its executable mappings in
/// /proc/PID/smaps), in kB; -1 when it cannot be read. What start-up touched of the code, and
/// the pages the kernel read around it.
inline long codeRssKb(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  const std::string program = std::filesystem::read_symlink(proc + "/exe", error).string();
  if (error) return -1;
  std::ifstream in(proc + "/smaps");
  long kb = 0;
  bool code = false;
  for (std::string line; std::getline(in, line);) {
    // A mapping's first line: "ADDRESS PERMS OFFSET DEVICE INODE PATH".
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find(' ') != std::string::npos && line.find(':') > line.find(' ')) {
      const std::size_t perms = line.find(' ') + 1;
      code = line.substr(perms, 4).find('x') != std::string::npos && line.ends_with(" " + program);
    } else if (code && line.starts_with("Rss:")) {
      kb += std::stol(line.substr(4));
    }
  }
  return in.eof() ? kb : -1;
}

}  // namespace bench
