// Loaded into a program under test (LD_PRELOAD, taken out of the environment
// again at once so the program's own children run without it). It notes the
// threads that our code starts with std::thread (their state's type belongs
// to the program or a library beside it, not to a system library) and, when
// the program ends after its static destructors, writes one line to standard
// error with those still running:
//   "threads of ours at exit of <program>: <tid> <tid> ..." (none: no tid)
// Libraries keep threads of their own to the end; those are not counted.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

std::mutex g_mutex;
std::set<pid_t>* g_running = nullptr;  // never freed: threads may end during exit
std::string* g_folder = nullptr;       // the program's folder, with a slash

__attribute__((constructor)) void KeepToThisProgram() {
  unsetenv("LD_PRELOAD");
  g_running = new std::set<pid_t>();
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  const std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
  g_folder = new std::string(exe.substr(0, exe.rfind('/') + 1));
}

// True when `address` lies in the program or a library in its folder.
bool Ours(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return false;
  const std::string file = info.dli_fname;
  return file.empty() || file.rfind(*g_folder, 0) == 0;
}

// A std::thread's start: libstdc++'s routine, given the thread's state,
// whose first word is its type's table of virtual functions.
bool StartedByOurCode(void* (*start)(void*), void* arg) {
  Dl_info info{};
  if (!arg || !dladdr(reinterpret_cast<void*>(start), &info) || !info.dli_fname) return false;
  if (!std::strstr(info.dli_fname, "libstdc++")) return false;
  return Ours(*static_cast<void**>(arg));
}

struct Start {
  void* (*start)(void*);
  void* arg;
};

void* Noted(void* data) {
  const Start start = *static_cast<Start*>(data);
  delete static_cast<Start*>(data);
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_running->insert(tid);
  }
  void* result = start.start(start.arg);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_running->erase(tid);
  return result;
}

__attribute__((destructor)) void ReportThreadsAtExit() {
  std::string line = std::string("threads of ours at exit of ") + program_invocation_short_name + ":";
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (pid_t tid : *g_running) line += " " + std::to_string(tid);
  }
  line += "\n";
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (!g_running || !StartedByOurCode(start, arg)) return next(thread, attr, start, arg);
  auto* noted = new Start{start, arg};
  const int result = next(thread, attr, &Noted, noted);
  if (result != 0) delete noted;
  return result;
}
