// Text in a field of the new-service form, as an administrator's terminal sends it: a paste of
// a megabyte followed by Backspaces, and twenty thousand typed characters. The real binary runs
// in a pseudo-terminal over a throwaway unit folder with stand-in systemctl and journalctl; the
// figures are the tool's own peak resident set (VmHWM) and CPU time, read from /proc.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "main_screen.h"
#include "process_memory.h"
#include "sandbox.h"

namespace {

using bench::peakRssKb;

constexpr const char* formTitle = " 新建服务 ";
constexpr const char* cutMessage = "粘贴的文本超过";
constexpr long kPeakOverIdleBudgetKb = 2048;  // a megabyte's paste: at most 2 MiB above idle
constexpr double kTypingCpuBudget = 0.5;      // seconds for 20,000 typed characters

/// CPU time (user and system, every thread) the process has used so far, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name (which may hold blanks) from its closing parenthesis on:
  // state is field 3, utime 14 and stime 15.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// A tool with the new-service form open and the focus in its command field (40 cells).
class OpenForm {
 public:
  explicit OpenForm(benchmark::State& state) : state_(state) {
    sandbox_ = std::make_unique<e2e::Sandbox>();
    sandbox_->addUnit("web.service");
    t_ = sandbox_->start();
    const auto detailsShown = [&] {
      return e2e::detailsText(*t_).find(e2e::statusMarker("web.service")) != std::string::npos;
    };
    if (!wait(detailsShown, "the details")) return;
    t_->key(e2e::Key::Insert);
    if (!wait([&] { return t_->contains(formTitle); }, "the form")) return;
    t_->key(e2e::Key::Tab);
    t_->key(e2e::Key::Tab);
    t_->settle(std::chrono::milliseconds(300));
    ready_ = true;
  }

  bool ready() const { return ready_; }
  e2e::TerminalSession& terminal() { return *t_; }
  pid_t pid() const { return t_->pid(); }

  bool wait(const std::function<bool()>& done, const char* what) {
    const auto result = t_->waitFor(done, what, std::chrono::seconds(60));
    if (!result) state_.SkipWithError(result.message());
    return static_cast<bool>(result);
  }

  /// Goes on to the user field (root) and types a marker there: once it shows, every byte sent
  /// before it has been handled.
  bool handledAll() {
    t_->key(e2e::Key::Tab);
    t_->send("~");
    return wait([&] { return t_->contains("root~"); }, "the marker");
  }

 private:
  benchmark::State& state_;
  std::unique_ptr<e2e::Sandbox> sandbox_;
  std::unique_ptr<e2e::TerminalSession> t_;
  bool ready_ = false;
};

// A bracketed paste of 1 MiB (ASCII and Chinese) into the command field, then 300 Backspaces:
// the tool's peak resident set over its peak with the form open and idle.
void BM_PasteMegabyteThenBackspaces(benchmark::State& state) {
  std::string paste;
  while (paste.size() < (1u << 20)) paste += "/usr/bin/服务 --flag=值 ";
  paste.resize(1u << 20);
  paste.resize(paste.find_last_of(' ') + 1);  // whole characters only
  const std::string backspaces(300, '\x7f');
  long idleKb = 0, peakKb = 0;
  double cpu = 0;
  for (auto _ : state) {
    OpenForm form(state);
    if (!form.ready()) break;
    idleKb = peakRssKb(form.pid());
    const double cpuBefore = cpuSeconds(form.pid());
    form.terminal().send("\x1b[200~" + paste + "\x1b[201~");
    if (!form.wait([&] { return form.terminal().contains(cutMessage); }, "the cut message")) break;
    form.terminal().send(backspaces);
    if (!form.handledAll()) break;
    cpu = cpuSeconds(form.pid()) - cpuBefore;
    peakKb = peakRssKb(form.pid());
  }
  state.counters["idle_peak_kB"] = static_cast<double>(idleKb);
  state.counters["peak_kB"] = static_cast<double>(peakKb);
  state.counters["over_idle_kB"] = static_cast<double>(peakKb - idleKb);
  state.counters["rss_budget_used"] =
      static_cast<double>(peakKb - idleKb) / static_cast<double>(kPeakOverIdleBudgetKb);
  state.counters["cpu_s"] = cpu;
}
BENCHMARK(BM_PasteMegabyteThenBackspaces)->Iterations(3)->Unit(benchmark::kMillisecond);

// 20,000 characters typed into the command field (sent as keys, a hundred bytes at a time, as a
// terminal under a fast typist or a held key delivers them): the tool's CPU time for them all.
// The field fills at 4096 bytes; the characters after that cost a key each all the same.
void BM_TypeTwentyThousandCharacters(benchmark::State& state) {
  std::string typed;
  for (int i = 0; i < 20000; ++i) typed += (i % 7 == 6) ? "中" : std::string(1, 'a' + i % 26);
  double cpu = 0;
  for (auto _ : state) {
    OpenForm form(state);
    if (!form.ready()) break;
    const double cpuBefore = cpuSeconds(form.pid());
    for (std::size_t at = 0; at < typed.size();) {
      // A chunk never ends inside a character.
      std::size_t end = std::min(typed.size(), at + 100);
      while (end < typed.size() && (static_cast<unsigned char>(typed[end]) & 0xC0) == 0x80) ++end;
      form.terminal().send(std::string_view(typed).substr(at, end - at));
      at = end;
    }
    if (!form.handledAll()) break;
    cpu = cpuSeconds(form.pid()) - cpuBefore;
  }
  state.counters["cpu_s"] = cpu;
  state.counters["budget_used"] = cpu / kTypingCpuBudget;
}
BENCHMARK(BM_TypeTwentyThousandCharacters)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
