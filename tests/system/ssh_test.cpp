// The tool reached over ssh, as an administrator reaches it. An sshd from this machine's
// openssh-server runs inside the container as a transient unit, in a network namespace of its
// own that has only a loopback device: it never listens on this machine's network (the
// container shares it). The client, `ssh -tt` in the pseudo-terminal that the test reads, runs
// inside the container in that same namespace. Keys and clicks travel through the connection;
// cutting it (the client killed) must end the tool and its systemctl call on the server at
// once, and leave a deletion that was stopping its unit as it was: not disabled, not removed.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "container.h"
#include "harness.h"
#include "main_screen.h"

namespace systemtest {
namespace {

using e2e::Key;
using e2e::TerminalSession;

const std::string unitDir = "/etc/systemd/system/";
const std::string sshDir = "/run/tolvane-ssh";
const std::string sshNetns = "tolvane-ssh";
const std::string sshdUnit = "tolvane-sshd.service";
const std::string sshPort = "2222";
/// For the login and the tool's first screen, on a loaded machine.
constexpr std::chrono::seconds loginDeadline{60};

// Starts sshd in the container, in a network namespace of its own (ip netns keeps it under
// /run/netns, where systemd's NetworkNamespacePath= joins it), with host keys, a client key and
// the privilege-separation user made here. Whatever an earlier run left is taken away first.
// Run as `sh -c SCRIPT sh DIR NETNS UNIT PORT`.
//
// root's account is locked in a fresh container, and sshd lets no locked account in, not even
// with a key: '*' has no password either, but is not locked.
constexpr const char* sshdSetupScript = R"sh(set -e
d=$1 netns=$2 unit=$3 port=$4
systemctl stop "$unit" 2>/dev/null || true
systemctl reset-failed "$unit" 2>/dev/null || true
ip netns delete "$netns" 2>/dev/null || true
rm -rf "$d" && mkdir -m 700 "$d" && mkdir -p -m 755 /run/sshd
getent passwd sshd >/dev/null ||
  echo 'u sshd - "sshd privilege separation" /run/sshd /usr/sbin/nologin' | systemd-sysusers -
usermod -p '*' root
ssh-keygen -q -t ed25519 -N '' -C '' -f "$d/host_key"
ssh-keygen -q -t ed25519 -N '' -C '' -f "$d/client_key"
cp "$d/client_key.pub" "$d/authorized_keys"
echo "[127.0.0.1]:$port $(cat "$d/host_key.pub")" >"$d/known_hosts"
cat >"$d/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
HostKey $d/host_key
AuthorizedKeysFile $d/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PidFile none
EOF
ip netns add "$netns"
ip -n "$netns" link set lo up
systemd-run --quiet --unit="$unit" --property=NetworkNamespacePath="/run/netns/$netns" \
  /usr/sbin/sshd -D -e -f "$d/sshd_config"
)sh";

// The processes of the tool's ssh session in the container: the session (the tool leads it;
// its systemctl and journalctl calls are in it too) and, wherever they are, any tool, systemctl
// or journalctl. One line each: pid, session, arguments.
std::string leftovers(const std::string& session) {
  // No awk: the container's /etc has no alternatives link for it.
  constexpr const char* script = R"sh(ps -e -o pid=,sid=,comm=,args= |
while read -r pid sid comm args; do
  case $comm in tolvane | systemctl | journalctl) ;; *) [ "$sid" = "$1" ] || continue ;; esac
  echo "$pid $sid $args"
done)sh";
  return runInContainer({"sh", "-c", script, "sh", session}).output;
}

class OverSsh : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    if (IsSkipped()) return;
    const RunResult setup =
        runInContainer({"sh", "-c", sshdSetupScript, "sh", sshDir, sshNetns, sshdUnit, sshPort});
    ASSERT_EQ(setup.exitCode, 0) << setup.output;
    ASSERT_TRUE(waitForOutput("nsenter --net=/run/netns/" + sshNetns +
                                  " ss -Hltn 'sport = :" + sshPort + "' | grep -c LISTEN",
                              "1\n"))
        << shellInContainer("journalctl -u " + sshdUnit).output;
    // The container's own network is this machine's: sshd must not be there.
    const RunResult namespaces = shellInContainer(
        "readlink /proc/1/ns/net /proc/$(systemctl show --property=MainPID "
        "--value " +
        sshdUnit + ")/ns/net");
    std::istringstream lines(namespaces.output);
    std::string machineNet, sshdNet;
    ASSERT_TRUE(std::getline(lines, machineNet) && std::getline(lines, sshdNet))
        << namespaces.output;
    ASSERT_NE(machineNet, sshdNet);
    EXPECT_EQ(shellInContainer("ss -Hltn 'sport = :" + sshPort + "'").output, "");
    // Nor the container's own ssh server, which the presets would enable (container.sh masks
    // it).
    EXPECT_EQ(runInContainer({"systemctl", "is-active", "ssh.service", "ssh.socket"}).output,
              "inactive\ninactive\n");
  }

  void TearDown() override {
    // A stop that hangs in ExecStop is ended first, so that the clean-up's own stop returns.
    for (const std::string& name : slowUnits_) {
      shellInContainer("systemctl kill --signal=KILL '" + name + "'");
    }
    ContainerTest::TearDown();
    if (containerUnavailable()) return;
    shellInContainer("systemctl stop " + sshdUnit + "; ip netns delete " + sshNetns + "; rm -rf " +
                     sshDir);
  }

  /// Takes away unit `name` afterwards, ending first a stop of it that hangs.
  void cleanUpSlowUnitAfterwards(const std::string& name) {
    slowUnits_.push_back(name);
    cleanUpAfterwards(name);
  }

  /// `ssh -tt root@127.0.0.1 tolvane` inside the container, in sshd's network namespace.
  std::unique_ptr<TerminalSession> startToolOverSsh() {
    e2e::SpawnOptions o;
    o.argv = {"/usr/bin/nsenter",
              "-t",
              std::to_string(containerLeader()),
              "-a",
              "env",
              "-i",
              "TERM=xterm-256color",
              "LANG=C.UTF-8",
              "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
              "nsenter",
              "--net=/run/netns/" + sshNetns,
              "ssh",
              "-tt",
              "-F",
              "/dev/null",
              "-i",
              sshDir + "/client_key",
              "-o",
              "UserKnownHostsFile=" + sshDir + "/known_hosts",
              "-o",
              "StrictHostKeyChecking=yes",
              "-o",
              "BatchMode=yes",
              "-o",
              "LogLevel=ERROR",
              "-p",
              sshPort,
              "root@127.0.0.1",
              std::string("LANG=C.UTF-8 COLORTERM=truecolor exec ") + e2e::tolvaneBinary()};
    o.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    o.rows = 40;
    o.cols = 160;
    o.workingDirectory = "/";
    return std::make_unique<TerminalSession>(o);
  }

  /// The ssh client, on this side: the only child of the nsenter that the session started.
  static pid_t sshClient(const TerminalSession& t) {
    const std::string pid = std::to_string(t.pid());
    std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
    pid_t child = 0;
    if (!(children >> child)) return 0;
    char exe[64] = {};
    const std::string link = "/proc/" + std::to_string(child) + "/exe";
    if (readlink(link.c_str(), exe, sizeof exe - 1) < 0 || std::string(exe) != "/usr/bin/ssh") {
      return 0;
    }
    return child;
  }

  /// The session of the tool in the container (its ssh session), found by the tool's binary;
  /// empty when no tool runs there.
  static std::string toolSession() {
    constexpr const char* script = R"sh(for p in /proc/[0-9]*; do
  [ "$(readlink "$p/exe")" = "$1" ] && ps -o sid= -p "${p#/proc/}" | tr -d ' '
done)sh";
    std::string session = runInContainer({"sh", "-c", script, "sh", e2e::tolvaneBinary()}).output;
    while (!session.empty() && session.back() == '\n') session.pop_back();
    return session;
  }

  /// Kills the ssh client with SIGKILL, as a dropped connection would end it, and waits until
  /// the tool's session in the container is empty, at most 2 s from the kill.
  ::testing::AssertionResult cutConnectionAndAwaitTheEnd(TerminalSession& t,
                                                         const std::string& session) {
    const pid_t client = sshClient(t);
    if (client <= 0) return ::testing::AssertionFailure() << "no ssh client found";
    const auto killed = std::chrono::steady_clock::now();
    if (kill(client, SIGKILL) != 0) return ::testing::AssertionFailure() << "kill failed";
    const auto deadline = killed + std::chrono::seconds(2);
    std::string left;
    for (;;) {
      left = leftovers(session);
      const auto now = std::chrono::steady_clock::now();
      if (left.empty()) {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(now - killed);
        std::cout << "[ ssh ] gone " << took.count() << " ms after the client was killed\n";
        break;
      }
      if (now >= deadline) {
        return ::testing::AssertionFailure()
               << "2 s after the ssh client was killed these are still there:\n"
               << left;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The client's side: the nsenter in the session's terminal ends with its child.
    return t.waitForExit();
  }

 private:
  std::vector<std::string> slowUnits_;
};

std::string unitFile(const std::string& description, const std::string& extra = "") {
  return "[Unit]\nDescription=" + description + "\n[Service]\nExecStart=/bin/sleep infinity\n" +
         extra + "[Install]\nWantedBy=multi-user.target\n";
}

/// Writes the unit files (name, content), then enables and starts the units, with one reload.
::testing::AssertionResult installUnits(
    const std::vector<std::pair<std::string, std::string>>& units) {
  // sh -c SCRIPT sh CONTENT...: the contents come in as $1, $2...
  std::vector<std::string> argv = {"sh", "-c", "", "sh"};
  std::string script;
  std::string names;
  for (const auto& [name, content] : units) {
    argv.push_back(content);
    script +=
        "printf '%s' \"$" + std::to_string(argv.size() - 4) + "\" >" + unitDir + name + " && ";
    names += " " + name;
  }
  argv[2] = script + "systemctl daemon-reload && systemctl enable --now --quiet" + names;
  const RunResult r = runInContainer(argv);
  if (r.exitCode == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "installing" << names << ": " << r.output;
}

TEST_F(OverSsh, KeysAndClicksReachTheToolAsTheyDoLocally) {
  const std::string first = "tolvane-ssh-a.service";
  const std::string second = "tolvane-ssh-b.service";
  cleanUpAfterwards(first);
  cleanUpAfterwards(second);
  ASSERT_TRUE(
      installUnits({{first, unitFile("first over ssh")}, {second, unitFile("second over ssh")}}));

  auto t = startToolOverSsh();
  ASSERT_TRUE(t->waitForText(e2e::listTitle, loginDeadline));
  ASSERT_TRUE(t->waitFor([&] { return t->contains(first) && t->mouseMode() != 0; },
                         first + " listed, mouse reports on"));

  // A click selects: the details show that unit's status.
  const auto firstRow = t->find(first);
  ASSERT_TRUE(firstRow.has_value()) << t->dump();
  t->click(*firstRow);
  ASSERT_TRUE(e2e::waitForDetails(*t, first + " - first over ssh"));
  // A key moves the list: the next entry.
  t->key(Key::Down);
  ASSERT_TRUE(e2e::waitForDetails(*t, second + " - second over ssh"));
  // A click on the add button opens the form, and typing reaches its first field.
  t->click(e2e::MainLayout(*t).buttonCentre(0));
  ASSERT_TRUE(t->waitForText(" 新建服务 "));
  t->send("typed-over-ssh");
  ASSERT_TRUE(t->waitForText("typed-over-ssh"));
  const auto cancel = t->find("取消返回");
  ASSERT_TRUE(cancel.has_value()) << t->dump();
  t->click(*cancel);
  ASSERT_TRUE(t->waitForNoText(" 新建服务 "));

  // Ctrl-C quits; the tool's exit ends the connection and the client.
  t->ctrl('c');
  ASSERT_TRUE(t->waitForExit());
  EXPECT_EQ(t->exitCode(), 0) << t->exitDescription();
  EXPECT_FALSE(t->altScreen());
  EXPECT_EQ(t->mouseMode(), 0);
  EXPECT_EQ(runInContainer({"test", "-e", unitDir + first}).exitCode, 0);
}

TEST_F(OverSsh, ACutConnectionEndsTheIdleToolAndLeavesNothingRunning) {
  auto t = startToolOverSsh();
  ASSERT_TRUE(t->waitForText(e2e::listTitle, loginDeadline));
  // Idle: the first entry's status (or, for a template, the line that says it is one) and
  // journal are shown, no call runs.
  ASSERT_TRUE(e2e::waitForDetails(*t, e2e::journalHeading));
  ASSERT_TRUE(e2e::detailsText(*t).find("Loaded:") != std::string::npos ||
              e2e::detailsText(*t).find("这是模板单元") != std::string::npos)
      << t->dump();
  const std::string session = toolSession();
  ASSERT_FALSE(session.empty()) << "the tool is not running in the container";
  ASSERT_NE(leftovers(session).find("tolvane"), std::string::npos);

  ASSERT_TRUE(cutConnectionAndAwaitTheEnd(*t, session));
}

TEST_F(OverSsh, ACutConnectionDuringAHangingStopEndsTheCallAndDeletesNothing) {
  const std::string name = "tolvane-ssh-slow-stop.service";
  cleanUpSlowUnitAfterwards(name);
  ASSERT_TRUE(installUnits(
      {{name, unitFile("stops slowly", "ExecStop=/bin/sleep 600\nTimeoutStopSec=900\n")}}));

  auto t = startToolOverSsh();
  ASSERT_TRUE(t->waitForText(e2e::listTitle, loginDeadline));
  ASSERT_TRUE(t->waitFor([&] { return t->contains(name) && t->mouseMode() != 0; },
                         name + " listed, mouse reports on"));
  const auto row = t->find(name);
  ASSERT_TRUE(row.has_value()) << t->dump();
  t->click(*row);
  ASSERT_TRUE(e2e::waitForDetails(*t, name + " - stops slowly"));
  t->click(e2e::MainLayout(*t).buttonCentre(1));
  ASSERT_TRUE(t->waitForText("确定删除"));
  const auto confirm = t->find("确定删除");
  ASSERT_TRUE(confirm.has_value()) << t->dump();
  t->click(*confirm);
  ASSERT_TRUE(t->waitForText("正在执行: systemctl stop"));
  // The stop hangs in ExecStop, and the tool's call waits for it.
  ASSERT_TRUE(waitForOutput("systemctl is-active " + name, "deactivating\n"));
  const std::string session = toolSession();
  ASSERT_FALSE(session.empty()) << "the tool is not running in the container";
  const std::string before = leftovers(session);
  ASSERT_NE(before.find("systemctl stop"), std::string::npos) << before;

  ASSERT_TRUE(cutConnectionAndAwaitTheEnd(*t, session));
  // Nothing after the stop ran: the unit file and its enablement are there.
  EXPECT_EQ(runInContainer({"test", "-f", unitDir + name}).exitCode, 0);
  EXPECT_EQ(runInContainer({"test", "-L", unitDir + "multi-user.target.wants/" + name}).exitCode,
            0);
  EXPECT_EQ(runInContainer({"systemctl", "is-enabled", name}).output, "enabled\n");
}

}  // namespace
}  // namespace systemtest
