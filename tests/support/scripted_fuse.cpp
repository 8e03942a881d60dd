// SPDX-License-Identifier: MIT
// A FUSE file system with one file, /out, whose writes are answered by a
// script, so that a test can give a process a file that refuses, fails or
// takes part of a write as a real file system might:
//
//   scripted_fuse MOUNTPOINT REPLY[,REPLY...]
//
// Each REPLY answers one write request, in order; the last one answers every
// write after it. A REPLY is an error name (EAGAIN, EPIPE, ECONNRESET), a
// number of bytes to take, or "all". A REPLY may end in xCOUNT to answer that
// many writes. Every write is logged on stdout as "write SIZE: REPLY".
//
// The file system is mounted in a mount namespace of the daemon's own, so it
// goes away with the daemon and is never seen outside; a test reaches the
// file through /proc/PID/root. Once mounted the daemon writes "ready". It
// dies with its parent. Stopping it (SIGSTOP) stalls every write.
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fuse.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kUsageStatus = 125;
constexpr int kTakeAll = -1;
constexpr char kFilePath[] = "/out";

struct Reply {
  std::string text;
  int error = 0;  // 0: take bytes
  int take = kTakeAll;
};

std::vector<Reply> g_script;
size_t g_next = 0;
std::string g_contents;

Reply parse_reply(const std::string& text) {
  Reply reply;
  reply.text = text;
  if (text == "EAGAIN") {
    reply.error = EAGAIN;
  } else if (text == "EPIPE") {
    reply.error = EPIPE;
  } else if (text == "ECONNRESET") {
    reply.error = ECONNRESET;
  } else if (text != "all") {
    reply.take = std::stoi(text);
  }
  return reply;
}

std::vector<Reply> parse_script(const std::string& script) {
  std::vector<Reply> replies;
  std::stringstream stream(script);
  std::string item;
  while (std::getline(stream, item, ',')) {
    const size_t times = item.rfind('x');
    const int count = times == std::string::npos ? 1 : std::stoi(item.substr(times + 1));
    const Reply reply = parse_reply(item.substr(0, times));
    for (int i = 0; i < count; ++i) replies.push_back(reply);
  }
  return replies;
}

int get_attributes(const char* path, struct stat* status, fuse_file_info* /*file*/) {
  *status = {};
  if (strcmp(path, "/") == 0) {
    status->st_mode = S_IFDIR | 0755;
    status->st_nlink = 2;
    return 0;
  }
  if (strcmp(path, kFilePath) != 0) return -ENOENT;
  status->st_mode = S_IFREG | 0666;
  status->st_nlink = 1;
  status->st_size = static_cast<off_t>(g_contents.size());
  return 0;
}

int open_file(const char* path, fuse_file_info* file) {
  if (strcmp(path, kFilePath) != 0) return -ENOENT;
  // Each write goes to the daemon as the process made it, and its answer
  // comes back unchanged: no page cache in between.
  file->direct_io = 1;
  return 0;
}

int truncate_file(const char* /*path*/, off_t size, fuse_file_info* /*file*/) {
  g_contents.resize(static_cast<size_t>(size));
  return 0;
}

int read_file(const char* /*path*/, char* buffer, size_t size, off_t offset,
              fuse_file_info* /*file*/) {
  const auto start = static_cast<size_t>(offset);
  if (start >= g_contents.size()) return 0;
  const size_t count = std::min(size, g_contents.size() - start);
  memcpy(buffer, g_contents.data() + start, count);
  return static_cast<int>(count);
}

int write_file(const char* /*path*/, const char* data, size_t size, off_t /*offset*/,
               fuse_file_info* /*file*/) {
  const Reply& reply = g_script[g_next < g_script.size() ? g_next : g_script.size() - 1];
  ++g_next;
  printf("write %zu: %s\n", size, reply.text.c_str());
  fflush(stdout);
  if (reply.error != 0) return -reply.error;
  const size_t taken = reply.take == kTakeAll ? size : std::min<size_t>(size, reply.take);
  g_contents.append(data, taken);
  return static_cast<int>(taken);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: scripted_fuse MOUNTPOINT REPLY[,REPLY...]\n");
    return kUsageStatus;
  }
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  g_script = parse_script(argv[2]);
  if (g_script.empty() || unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    perror("scripted_fuse: set-up");
    return kUsageStatus;
  }
  fuse_operations operations{};
  operations.getattr = get_attributes;
  operations.open = open_file;
  operations.truncate = truncate_file;
  operations.read = read_file;
  operations.write = write_file;
  char program[] = "scripted_fuse";
  char* fuse_argv[] = {program, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, fuse_argv);
  fuse* file_system = fuse_new(&args, &operations, sizeof operations, nullptr);
  if (file_system == nullptr || fuse_mount(file_system, argv[1]) != 0) {
    fprintf(stderr, "scripted_fuse: cannot mount on %s\n", argv[1]);
    return kUsageStatus;
  }
  printf("ready\n");
  fflush(stdout);
  return fuse_loop(file_system) == 0 ? 0 : 1;
}
