// Entry point: refuse to run without root, set up the terminal, run the interface, give the
// terminal back.

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <variant>

#include "term/backend.h"
#include "ui/main_screen.h"
#include "unit/systemd.h"

namespace {

[[noreturn]] void dieOfSignal(int signo) {
  std::signal(signo, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(signo);
  _exit(128 + signo);
}

}  // namespace

int main() {
  // Inherited as ignored (a parent may leave it so), SIGCHLD would have the kernel reap our
  // children itself, and waiting for a systemctl call would fail although it succeeded.
  std::signal(SIGCHLD, SIG_DFL);

  if (geteuid() != 0) {
    std::fputs("错误: 请使用 sudo 运行此工具以管理系统服务。\n", stdout);
    return 0;
  }

  auto opened = term::Backend::open();
  if (const auto* error = std::get_if<term::SetupError>(&opened)) {
    std::fprintf(stderr, "%s\n", error->text.c_str());
    return 2;
  }
  // Neither the backend, nor the systemd seam, nor the interface is ever destroyed: see below.
  term::Backend& backend = *std::get<std::unique_ptr<term::Backend>>(opened).release();
  auto* systemd = new unit::RealSystemd();
  auto* screen =
      new ui::MainScreen(backend, *systemd, ui::Environment::ofProcess(), ui::detachedThreads());

  screen->run();

  backend.restore();
  if (const int signo = backend.pendingSignal(); signo != 0) dieOfSignal(signo);

  // Details queries and redraw requests may still be running, or blocked for good on the
  // update queue of the stopped application. Returning from main would run destructors
  // (of the application, its queue, the widgets) under their feet; ending the process at once
  // abandons them, as intended, without touching any of that state.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}
