// Runs a command and prints its wall time in seconds, its peak resident
// memory in KiB and how it ended: "SECONDS KIB STATUS", STATUS being the exit
// status, "timeout" or "signal N".
//
// usage: measure [--timeout SECONDS] [--stdout FILE] -- COMMAND [ARG...]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  double timeout = 0;
  const char* out = nullptr;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc)
      timeout = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--stdout") == 0 && i + 1 < argc)
      out = argv[++i];
  }
  if (i + 1 >= argc) {
    std::fputs(
        "usage: measure [--timeout SECONDS] [--stdout FILE] -- COMMAND "
        "[ARG...]\n",
        stderr);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (out != nullptr) {
      const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
    }
    execvp(argv[i + 1], argv + i + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  bool timed_out = false;
  for (;;) {
    const pid_t done = wait4(pid, &status, timeout > 0 ? WNOHANG : 0, &usage);
    if (done == pid) break;
    const double spent =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    if (timeout > 0 && spent > timeout && !timed_out) {
      kill(pid, SIGKILL);
      timed_out = true;
    }
    usleep(1000);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::string how = timed_out ? "timeout"
                    : WIFEXITED(status)
                        ? std::to_string(WEXITSTATUS(status))
                        : "signal " + std::to_string(WTERMSIG(status));
  std::printf("%.4f %ld %s\n", wall, usage.ru_maxrss, how.c_str());
  return 0;
}
