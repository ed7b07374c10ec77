/*
 * Builds a temporary folder tree with shell scripts in place of systemctl and journalctl, and
 * steers them through files. The setters write small files into the state folder, the scripts look
 * for them at each call, and each call is appended to calls.log, from which calls() reads it back.
 * options() joins this to the tool through PATH and the bind mount over the unit folder. The
 * destructor collects the sanitizer reports before it deletes the folders.
 */
#include "sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace e2e {

namespace fs = std::filesystem;

namespace {

void writeFile(const std::string& path, const std::string& text, fs::perms mode) {
  {
    // The inner block closes the stream, so the text is flushed before the mode changes.
    // Truncating means that a setter called twice leaves its last value.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << text;
  }
  // Set explicitly because the umask would otherwise decide the mode of a new file.
  fs::permissions(path, mode);
}

// The stand-ins log each call with one write, so that calls made at the same time from the
// tool's background queries never mix within a line.
std::string logPrologue(const std::string& program, const std::string& state) {
  // The state path goes between single quotes in the script, so it must contain none. The call is
  // logged before the rest of the script runs, so a call that sleeps or hangs is already visible
  // in calls().
  return "#!/bin/sh\n"
         "S='" +
         state +
         "'\n"
         "line='" +
         program +
         "'\n"
         "for a in \"$@\"; do line=\"$line $a\"; done\n"
         "printf '%s\\n' \"$line\" >> \"$S/calls.log\"\n";
}

// Asked `show`, systemctl answers from the unit folder (the one mounted over
// /etc/systemd/system) and from what it was told: a unit is loaded from its file there, else not
// found; it runs once started, until stopped. A file show-UNIT in the state folder answers
// instead.
std::string systemctlScript(const std::string& state) {
  // The order of the blocks matters. `show` and `list-units` exit early, so hang and exit files do
  // not affect them. An exit file ends the script before the final case, so after
  // setExitStatus("start", 1) a start of web.service creates no started-web.service and `show`
  // goes on reporting the state it had. The final case takes the unit from the second argument,
  // while `show` takes the last argument that is neither an option nor `*`.
  return logPrologue("systemctl", state) +
         "if [ \"$1\" = show ]; then\n"
         "  for a in \"$@\"; do case $a in show|--*|'*') ;; *) u=$a ;; esac; done\n"
         "  if [ -f \"$S/show-$u\" ]; then cat \"$S/show-$u\"; exit 0; fi\n"
         "  f=/etc/systemd/system/$u; load=not-found; frag=\n"
         "  if [ -e \"$f\" ] || [ -L \"$f\" ]; then load=loaded; frag=$f; fi\n"
         "  act=inactive; sub=dead; pid=0; file=disabled\n"
         "  if [ -f \"$S/started-$u\" ]; then act=active; sub=running; pid=4242; fi\n"
         "  if [ -f \"$S/enabled-$u\" ]; then file=enabled; fi\n"
         "  printf 'Id=%s\\nLoadState=%s\\nFragmentPath=%s\\nActiveState=%s\\nSubState=%s\\n"
         "MainPID=%s\\nResult=success\\nNRestarts=0\\nExecMainCode=0\\nExecMainStatus=0\\n"
         "UnitFileState=%s\\n' \"$u\" \"$load\" \"$frag\" \"$act\" \"$sub\" \"$pid\" \"$file\"\n"
         "  exit 0\n"
         "fi\n"
         "if [ \"$1\" = list-units ]; then\n"
         "  [ -f \"$S/list-units\" ] && cat \"$S/list-units\"\n"
         "  exit 0\n"
         "fi\n"
         "if [ \"$1\" = status ]; then\n"
         "  if [ -f \"$S/slow/$2\" ]; then sleep \"$(cat \"$S/slow/$2\")\"\n"
         "  elif [ -f \"$S/slow-all\" ]; then sleep \"$(cat \"$S/slow-all\")\"; fi\n"
         "  echo \"● $2 - stand-in unit\"\n"
         "  echo \"     Loaded: loaded (stand-in)\"\n"
         "  echo \"status-stderr $2\" >&2\n"
         "  echo \"     Active: active (running)\"\n"
         "fi\n"
         "if [ -f \"$S/hang-$1\" ]; then\n"
         "  while [ ! -f \"$S/release-$1\" ]; do sleep 0.05; done\n"
         "fi\n"
         "if [ -f \"$S/exit-$1\" ]; then exit \"$(cat \"$S/exit-$1\")\"; fi\n"
         "case $1 in\n"
         "  start|restart) : > \"$S/started-$2\" ;;\n"
         "  stop) rm -f \"$S/started-$2\" ;;\n"
         "  enable) : > \"$S/enabled-$2\" ;;\n"
         "  disable) rm -f \"$S/enabled-$2\" ;;\n"
         "esac\n"
         "exit 0\n";
}

std::string journalctlScript(const std::string& state) {
  // The unit is the second argument, as in `journalctl -u web.service`. The middle line goes to
  // standard error, so its text tells which stream it came through.
  return logPrologue("journalctl", state) +
         "echo \"nginx[1234]: [INFO] up $2\"\n"
         "echo \"journal-stderr $2\" >&2\n"
         "echo \"Jan 01 host journal-tail $2\"\n"
         "exit 0\n";
}

}  // namespace

Sandbox::Sandbox() {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a string
  // literal.
  char tmpl[] = "/tmp/tolvane-e2e-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  units_ = root_ + "/units";
  bin_ = root_ + "/bin";
  state_ = root_ + "/state";
  // create_directory makes no parents, so the state folder has to come before its slow folder in
  // this list.
  for (const auto& d : {units_, bin_, state_, state_ + "/slow"}) fs::create_directory(d);
  fs::permissions(units_, fs::perms(0755));
  const auto exec = fs::perms(0755);
  writeFile(bin_ + "/systemctl", systemctlScript(state_), exec);
  writeFile(bin_ + "/journalctl", journalctlScript(state_), exec);
  writeFile(state_ + "/calls.log", "", fs::perms(0644));
  // mkdtemp gives root_ mode 0700, which would keep another user out of anything inside it; the
  // reports therefore get a folder beside it.
  char reportsTemplate[] = "/tmp/tolvane-e2e-reports-XXXXXX";
  if (mkdtemp(reportsTemplate) == nullptr) throw std::runtime_error("mkdtemp failed");
  reports_ = reportsTemplate;
  // The sticky bit lets every user create files here but not delete those of others.
  fs::permissions(reports_, fs::perms(01777));
}

Sandbox::~Sandbox() {
  if (const std::string reports = sanitizerReports(); !reports.empty() && !reportsExpected_) {
    ADD_FAILURE() << "a sanitizer reported in the tool:\n" << reports;
  }
  // The overloads taking an error code keep a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
  fs::remove_all(reports_, ignored);
}

std::string Sandbox::sanitizerReports() const {
  // One file a process: report.PID.
  std::string out;
  // With an error code, a folder that cannot be opened gives an end iterator, and the result is
  // empty.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(reports_, error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    out += "---- " + entry.path().filename().string() + "\n" + text.str();
  }
  return out;
}

void Sandbox::addUnit(const std::string& name, const std::string& text) {
  writeFile(units_ + "/" + name, text, fs::perms(0644));
}

void Sandbox::addLink(const std::string& name, const std::string& target) {
  // The target is stored as given and need not exist. A dangling link still counts as present in
  // exists(), and the systemctl script reports it as loaded through its `-L` test.
  fs::create_symlink(target, units_ + "/" + name);
}

void Sandbox::addFolder(const std::string& name) { fs::create_directory(units_ + "/" + name); }

// A link is removed without touching its target, a missing entry is ignored, and a folder must be
// empty.
void Sandbox::removeEntry(const std::string& name) { fs::remove(units_ + "/" + name); }

bool Sandbox::exists(const std::string& name) const {
  return fs::exists(fs::symlink_status(units_ + "/" + name));
}

std::string Sandbox::readUnit(const std::string& name) const {
  // Links are followed, and a file that cannot be opened reads as an empty string.
  std::ifstream in(units_ + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void Sandbox::setExitStatus(const std::string& verb, int status) {
  // The file stays for the sandbox's lifetime, so the status holds for every later call of the
  // verb that reaches the check, whichever unit it names.
  writeFile(state_ + "/exit-" + verb, std::to_string(status) + "\n", fs::perms(0644));
}

void Sandbox::setHanging(const std::string& verb) {
  writeFile(state_ + "/hang-" + verb, "", fs::perms(0644));
}

void Sandbox::release(const std::string& verb) {
  // The script polls for this file every 0.05 seconds. It is not removed afterwards, so later
  // calls of the verb pass without waiting, even after another setHanging.
  writeFile(state_ + "/release-" + verb, "", fs::perms(0644));
}

void Sandbox::setSlow(const std::string& unit, int seconds) {
  writeFile(state_ + "/slow/" + unit, std::to_string(seconds) + "\n", fs::perms(0644));
}

void Sandbox::setSlowForAll(const std::string& seconds) {
  writeFile(state_ + "/slow-all", seconds + "\n", fs::perms(0644));
}

std::string Sandbox::binFolder() const { return bin_; }

void Sandbox::setShow(const std::string& unit, const std::string& properties) {
  // The text is printed unchanged, so it needs its own line ends. It also hides what start, stop,
  // enable and disable recorded for the unit.
  writeFile(state_ + "/show-" + unit, properties, fs::perms(0644));
}

std::vector<std::string> Sandbox::calls() const {
  std::vector<std::string> out;
  std::ifstream in(state_ + "/calls.log");
  // The log is split at line ends, so an argument containing one would yield more than one entry.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> Sandbox::changingCalls() const {
  std::vector<std::string> out;
  // The prefixes end in a blank, so they match whole verbs followed by an argument: "systemctl
  // show web.service" is dropped, "systemctl daemon-reload" is kept.
  for (auto& c : calls())
    if (!c.starts_with("systemctl status ") && !c.starts_with("systemctl show ") &&
        !c.starts_with("systemctl list-units ") && !c.starts_with("journalctl ")) {
      out.push_back(c);
    }
  return out;
}

SpawnOptions Sandbox::options() const {
  SpawnOptions o;
  o.argv = {tolvaneBinary()};
  o.env = {"TERM=xterm-256color", "LANG=C.UTF-8", "COLORTERM=truecolor",
           "PATH=" + bin_ + ":/usr/bin:/bin", "HOME=/root"};
  // A sanitizer build's settings reach the tool as they reach the test; AddressSanitizer's and
  // UndefinedBehaviorSanitizer's reports go to the sandbox's files (the later setting wins),
  // ThreadSanitizer's where the test run says.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    std::string setting = value == nullptr ? "" : value;
    if (std::string_view(name) != "TSAN_OPTIONS") {
      // With ASAN_OPTIONS=detect_leaks=0 this gives "detect_leaks=0:log_path=", then the reports
      // folder and "/report".
      setting += (setting.empty() ? "" : ":") + ("log_path=" + reports_ + "/report");
    }
    // Only TSAN_OPTIONS can still be empty here, and it is then left out of the environment.
    if (!setting.empty()) o.env.push_back(std::string(name) + "=" + setting);
  }
  o.bindSource = units_;
  o.bindTarget = "/etc/systemd/system";
  o.workingDirectory = root_;
  return o;
}

std::unique_ptr<TerminalSession> Sandbox::start(SpawnOptions o) const {
  // The sandbox must outlive the session, since its destructor deletes the folders the tool runs
  // in.
  return std::make_unique<TerminalSession>(std::move(o));
}

void unsetVariable(std::vector<std::string>& env, const std::string& name) {
  // The "=" in the prefix keeps a longer name apart: removing PATH leaves PATHEXT=x alone.
  // Duplicates all go.
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
}

void setVariable(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  // Removing first leaves exactly one entry for the name, now at the end of the list.
  unsetVariable(env, name);
  env.push_back(name + "=" + value);
}

}  // namespace e2e
