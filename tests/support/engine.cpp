// SPDX-License-Identifier: MIT
#include "engine.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "child.hpp"
#include "watch/proc.hpp"

namespace hbtest {
namespace {

namespace fs = std::filesystem;

// Directories where engines keep state or unpack images at fixed paths,
// whatever they are told.
constexpr const char* kPrivateDirs[] = {"/run", "/var/lib/containers", "/var/tmp"};
constexpr const char* kCgroupRoot = "/sys/fs/cgroup";

::testing::AssertionResult failed(const char* what) {
  return ::testing::AssertionFailure() << what << ": " << strerror(errno);
}

// Kills every remaining child, and the grandchildren that come to it in turn
// as their parents die, until none is left.
void end_all_children() {
  wait_until([] {
    const std::vector<pid_t> children = children_of(getpid());
    for (const pid_t pid : children) {
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
    }
    return children.empty();
  });
}

// The cgroup's directory in every hierarchy (one for cgroup v2, one per
// controller for v1), deepest first so that each is empty when removed.
std::vector<fs::path> cgroup_dirs(const std::string& name) {
  std::vector<fs::path> tops{fs::path(kCgroupRoot) / name};
  std::error_code error;
  for (const auto& hierarchy : fs::directory_iterator(kCgroupRoot, error)) {
    tops.push_back(hierarchy.path() / name);
  }
  std::vector<fs::path> dirs;
  for (const fs::path& top : tops) {
    if (!fs::is_directory(top, error)) continue;
    dirs.push_back(top);
    for (const auto& entry : fs::recursive_directory_iterator(top, error)) {
      if (entry.is_directory(error)) dirs.push_back(entry.path());
    }
  }
  std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  return dirs;
}

// A cgroup can be removed only once the kernel has let go of its last
// process, which lags a little behind the process's death.
void remove_cgroup(const std::string& name) {
  wait_until([&] {
    bool all_gone = true;
    for (const fs::path& dir : cgroup_dirs(name)) {
      if (rmdir(dir.c_str()) != 0 && errno != ENOENT) all_gone = false;
    }
    return all_gone;
  });
}

}  // namespace

::testing::AssertionResult EngineScope::enter() {
  original_mounts_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (original_mounts_ < 0) return failed("open /proc/self/ns/mnt");
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return failed("PR_SET_CHILD_SUBREAPER");
  if (unshare(CLONE_NEWNS) != 0) return failed("unshare CLONE_NEWNS");
  entered_ = true;
  // Private propagation, so that nothing mounted from here on reaches the
  // machine's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return failed("making / private");
  }
  for (const char* dir : kPrivateDirs) {
    if (!fs::is_directory(dir)) continue;
    if (mount("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
      return failed(dir);
    }
  }
  return ::testing::AssertionSuccess();
}

EngineScope::~EngineScope() {
  if (entered_) {
    end_all_children();
    remove_cgroup(cgroup_);
    for (const std::string& cgroup : cgroups_) remove_cgroup(cgroup);
    // Back to the machine's mount namespace: the private one, its tmpfs and
    // whatever an engine mounted in it go away with the last process in it.
    // Should this fail, the namespace still ends with the test process.
    setns(original_mounts_, CLONE_NEWNS);
  }
  if (original_mounts_ >= 0) close(original_mounts_);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

std::string containerd_config(const ContainerdPaths& paths,
                              const std::vector<std::string>& also_disabled) {
  std::vector<std::string> disabled = {
      "io.containerd.internal.v1.opt", "io.containerd.snapshotter.v1.aufs",
      "io.containerd.snapshotter.v1.btrfs", "io.containerd.snapshotter.v1.devmapper",
      "io.containerd.snapshotter.v1.zfs"};
  disabled.insert(disabled.end(), also_disabled.begin(), also_disabled.end());
  std::string config = "version = 2\nroot = \"" + paths.root + "\"\nstate = \"" + paths.state +
                       "\"\ntemp = \"" + paths.temp + "\"\ndisabled_plugins = [";
  for (const std::string& plugin : disabled) {
    config += (plugin == disabled.front() ? "\"" : ", \"") + plugin + "\"";
  }
  config += "]\n[grpc]\n  address = \"" + paths.socket + "\"\n";
  return config;
}

Child launch_daemon(const char* binary, std::vector<std::string> args, const std::string& log) {
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  LaunchOptions options;
  options.binary = binary;
  options.args = std::move(args);
  // Without its log the daemon runs all the same; only a failure message
  // would lack the daemon's side.
  options.stdout_fd = log_fd >= 0 ? log_fd : kDevNull;
  options.stderr_fd = options.stdout_fd;
  Child daemon = Child::launch(options);
  if (log_fd >= 0) close(log_fd);
  return daemon;
}

std::vector<std::string> network_interfaces(pid_t pid) {
  std::istringstream table(read_text(proc_path(pid, "net/dev")));
  std::vector<std::string> names;
  std::string line;
  std::getline(table, line);  // the two header lines
  std::getline(table, line);
  while (std::getline(table, line)) {
    const auto start = line.find_first_not_of(' ');
    names.push_back(line.substr(start, line.find(':') - start));
  }
  return names;
}

// File locks rather than the default shared-memory ones, which would stay in
// /dev/shm; no events journal; cgroups managed directly, not through systemd.
// The open-file and process limits podman would ask for by default are above
// what a root without CAP_SYS_RESOURCE may set, as in a sandbox; heartbeat
// needs a handful, and a pod's infra container takes no --ulimit.
void use_private_podman_config(const std::string& dir) {
  std::ofstream(dir + "/containers.conf") << "[engine]\n"
                                          << "cgroup_manager = \"cgroupfs\"\n"
                                          << "events_logger = \"none\"\n"
                                          << "lock_type = \"file\"\n"
                                          << "tmp_dir = \"" << dir << "/tmp\"\n"
                                          << "image_copy_tmp_dir = \"" << dir << "/tmp\"\n"
                                          << "[containers]\n"
                                          << "default_ulimits = [\"nofile=1024:1024\", "
                                             "\"nproc=1024:1024\"]\n"
                                          << "[network]\n"
                                          << "network_config_dir = \"" << dir << "/networks\"\n";
  std::ofstream(dir + "/storage.conf") << "[storage]\n"
                                       << "driver = \"vfs\"\n"
                                       << "graphroot = \"" << dir << "/root\"\n"
                                       << "runroot = \"" << dir << "/runroot\"\n";
  setenv("CONTAINERS_CONF", (dir + "/containers.conf").c_str(), 1);
  setenv("CONTAINERS_STORAGE_CONF", (dir + "/storage.conf").c_str(), 1);
}

std::vector<std::string> private_podman(const std::string& podman, const std::string& dir,
                                        const std::string& runtime,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> full{podman,
                                "--root",
                                dir + "/root",
                                "--runroot",
                                dir + "/runroot",
                                "--tmpdir",
                                dir + "/tmp",
                                "--storage-driver",
                                "vfs",
                                "--cgroup-manager",
                                "cgroupfs",
                                "--events-backend",
                                "none",
                                "--runtime",
                                runtime};
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

// No key at the machine's path.
std::vector<std::string> private_dockerd_args(const std::string& dir,
                                              const std::string& containerd_socket,
                                              const std::string& cgroup) {
  std::ofstream(dir + "/daemon.json")
      << "{\"deprecated-key-path\": \"" << dir << "/docker-key.json\"}\n";
  return {"--config-file",    dir + "/daemon.json",
          "--containerd",     containerd_socket,
          "--data-root",      dir + "/docker",
          "--exec-root",      dir + "/docker-exec",
          "--pidfile",        dir + "/docker.pid",
          "--host",           "unix://" + dir + "/docker.sock",
          "--iptables=false", "--bridge=none",
          "--storage-driver", "vfs",
          "--cgroup-parent",  "/" + cgroup};
}

}  // namespace hbtest
