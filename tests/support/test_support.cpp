/*
 * Gathers helpers the test suites share: folders and files, JPEG and text parsing, free ports, and
 * two ways to run other programs. RunProcess runs a command to its end, feeding its standard input
 * and collecting both outputs, and StreamPictureSizes builds on it. PeerProcess instead keeps a
 * helper running beside the test, hands its output out line by line from an internal buffer,
 * writes to its input, and ends its whole process group. LogCapture diverts the platform's debug
 * lines into a mutex-guarded list while it lives.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/debug_output.h"

extern char** environ;

namespace testsupport {

// An empty TOVANA_SOURCE_DIR counts as unset; then the compiled-in default is used, or the working
// folder when there is none.
std::string SourceDir() {
  const char* dir = std::getenv("TOVANA_SOURCE_DIR");
  if (dir && *dir) return dir;
#ifdef TOVANA_SOURCE_DIR_DEFAULT
  return TOVANA_SOURCE_DIR_DEFAULT;
#else
  return ".";
#endif
}

std::string PeersDir() { return SourceDir() + "/tests/peers"; }

// A non-empty TMPDIR is the parent. mkdtemp fills the six X in place, hence the writable NUL-ended
// copy, and a failure throws.
TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tovana-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

namespace {

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> ptrs;
  for (const auto& a : argv) ptrs.push_back(const_cast<char*>(a.c_str()));
  ptrs.push_back(nullptr);
  return ptrs;
}

void SetCloexec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

}  // namespace

// ffprobe prints one CSV line for each decoded frame, without section names; a failed run leaves
// sizes untouched and puts ffprobe's standard error in error.
bool StreamPictureSizes(const std::string& path, std::vector<std::string>* sizes, std::string* error) {
  const ProcessResult probe =
      RunProcess({"ffprobe", "-v", "error", "-show_entries", "frame=width,height", "-of", "csv=p=0", path});
  if (probe.exit_code != 0) {
    *error = probe.err;
    return false;
  }
  // One line a picture: width, height (and an empty field on some); lines
  // without a size (sections of a picture's side data) are no pictures.
  sizes->clear();
  std::istringstream lines(probe.out);
  for (std::string line; std::getline(lines, line);) {
    // Cut at the second comma: "1280,720," becomes "1280,720", and "1280,720" stays whole because
    // the second find gives npos.
    const std::string size = line.substr(0, line.find(',', line.find(',') + 1));
    const size_t comma = size.find(',');
    // Kept only as digits, one comma, digits: ",720", "1280," and any line with other characters
    // are skipped.
    if (comma == 0 || comma == std::string::npos || comma + 1 == size.size() ||
        size.find_first_not_of("0123456789,") != std::string::npos)
      continue;
    sizes->push_back(size);
  }
  return true;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input) {
  ProcessResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return result;
  for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]}) SetCloexec(fd);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  auto args = ArgvPointers(argv);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copies of the child's ends, so reads return 0 once the child has closed
  // its outputs.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = std::string("spawn failed: ") + std::strerror(rc);
    return result;
  }

  // Feed input and drain both outputs together so no pipe fills up.
  size_t written = 0;
  int in_fd = in_pipe[1];
  // Empty input closes standard input at once, so the child sees end of file; otherwise the end is
  // non-blocking, and a full pipe only waits for the next poll.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  char buf[65536];
  // Runs until both outputs are closed; each round polls only the ends still open, and idx_* map
  // the results back (-1 for an end already gone).
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (in_fd >= 0) {
      fds[n] = {in_fd, POLLOUT, 0};
      idx_in = n++;
    }
    if (out_fd >= 0) {
      fds[n] = {out_fd, POLLIN, 0};
      idx_out = n++;
    }
    if (err_fd >= 0) {
      fds[n] = {err_fd, POLLIN, 0};
      idx_err = n++;
    }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A partial write advances written; an error other than EAGAIN drops the rest by counting it
    // as written, and standard input closes once all is out.
    if (idx_in >= 0 && fds[idx_in].revents) {
      ssize_t w = write(in_fd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN) written = input.size();
      if (written >= input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
    // Any readiness, POLLHUP included, leads to a read; end of file or an error other than EINTR
    // closes that end so later rounds skip it.
    auto drain = [&](int idx, int& fd, std::string& sink) {
      if (idx < 0 || !fds[idx].revents) return;
      ssize_t r = read(fd, buf, sizeof buf);
      if (r > 0)
        sink.append(buf, static_cast<size_t>(r));
      else if (r == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
      }
    };
    drain(idx_out, out_fd, result.out);
    drain(idx_err, err_fd, result.err);
  }
  if (in_fd >= 0) close(in_fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string SolidJpeg(int width, int height, uint8_t level) {
  // Every byte of the RGB buffer is level, so the picture is one uniform grey: SolidJpeg(4, 2,
  // 128) encodes 24 bytes of 128, as 4:2:0 at quality 80. Empty when compression fails.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3, level);
  tjhandle encoder = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::string out;
  if (tjCompress2(encoder, pixels.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 80, 0) == 0) {
    out.assign(reinterpret_cast<char*>(jpeg), size);
  }
  tjFree(jpeg);
  tjDestroy(encoder);
  return out;
}

bool DecodeJpeg(const std::string& jpeg, DecodedPicture& picture) {
  tjhandle decoder = tjInitDecompress();
  if (decoder == nullptr) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  // The header gives the size first, and the picture then decodes into packed RGB of
  // width*height*3 bytes; TJFLAG_STOPONWARNING makes a damaged stream fail. On a failed decode,
  // picture already holds the new size.
  bool ok = tjDecompressHeader3(decoder, bytes, jpeg.size(), &width, &height, &subsampling, &colourspace) == 0 &&
            width > 0 && height > 0;
  if (ok) {
    picture.width = width;
    picture.height = height;
    picture.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    ok = tjDecompress2(decoder, bytes, jpeg.size(), picture.rgb.data(), width, 0, height, TJPF_RGB,
                       TJFLAG_STOPONWARNING) == 0;
  }
  tjDestroy(decoder);
  return ok;
}

// Sums each channel over whole pixels and divides by their count; an empty picture divides by 1
// and gives 0, 0, 0. Pixels (10,20,30) and (30,40,50) give 20, 30, 40.
std::array<double, 3> MeanRgb(const DecodedPicture& picture) {
  std::array<double, 3> sum{0, 0, 0};
  for (size_t i = 0; i + 2 < picture.rgb.size(); i += 3) {
    for (size_t c = 0; c < 3; ++c) sum[c] += picture.rgb[i + c];
  }
  const double pixels = std::max<double>(1, static_cast<double>(picture.rgb.size() / 3));
  for (double& channel : sum) channel /= pixels;
  return sum;
}

std::vector<MultipartPart> SplitMultipart(const std::string& body, const std::string& boundary_line) {
  // A boundary line counts only at the start of a line (the same text may
  // stand elsewhere, say in a header of the preamble).
  const auto find_line = [&](size_t from) {
    size_t at = body.find(boundary_line, from);
    while (at != std::string::npos && at > 0 && body[at - 1] != '\n') at = body.find(boundary_line, at + 1);
    return at;
  };
  std::vector<MultipartPart> parts;
  // Text before the first boundary line is skipped, and each part runs up to the next boundary;
  // after the last one, a closing "--x--" included, nothing becomes a part.
  size_t at = find_line(0);
  while (at != std::string::npos) {
    const size_t start = at + boundary_line.size();
    const size_t next = find_line(start);
    if (next == std::string::npos) break;
    std::string text = body.substr(start, next - start);
    at = next;
    // The line end that closes the content belongs to the boundary.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    MultipartPart part;
    // The first blank line splits head from content, and the head keeps its last line end. "Type:
    // a\r\n\r\nABC" gives head "Type: a\r\n" and content "ABC"; with no blank line everything is
    // head.
    const size_t blank = text.find("\r\n\r\n");
    if (blank == std::string::npos) {
      part.head = text;
    } else {
      part.head = text.substr(0, blank + 2);
      part.content = text.substr(blank + 4);
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

std::string HexText(const void* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

PeerProcess::~PeerProcess() { Stop(); }

bool PeerProcess::Start(const std::vector<std::string>& argv, const std::string& ready_marker,
                        std::chrono::milliseconds timeout) {
  int out_pipe[2], in_pipe[2];
  // out_pipe brings the peer's standard output here, and in_pipe takes Send's text to its input;
  // standard error is left as this process's.
  if (pipe(out_pipe) || pipe(in_pipe)) return false;
  SetCloexec(out_pipe[0]);
  SetCloexec(in_pipe[1]);
  auto args = ArgvPointers(argv);
  // Read before fork so the child can tell whether its parent died before prctl took hold: then
  // getppid differs and it leaves at once.
  const pid_t parent = getpid();
  // fork rather than posix_spawn: a peer must die with the test process. A
  // test that crashes never runs Stop(), and a server left running keeps the
  // test runner waiting on the output it inherited.
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // Its own process group, so Stop() ends whatever it started too.
    setpgid(0, 0);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  const int rc = pid_ < 0 ? errno : 0;
  close(out_pipe[1]);
  close(in_pipe[0]);
  if (rc != 0) {
    pid_ = -1;
    close(out_pipe[0]);
    close(in_pipe[1]);
    return false;
  }
  out_fd_ = out_pipe[0];
  in_fd_ = in_pipe[1];
  // Success needs a line containing ready_marker within timeout, and earlier lines are consumed. A
  // peer that fails to exec exits with 127 and ends its output, which fails here.
  ready_line_ = WaitForLine(ready_marker, timeout);
  return !ready_line_.empty();
}

bool PeerProcess::ReadLine(std::string* line, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Whole lines already buffered go out first, without their \n, so several lines from one read
    // are handed out one per call with no waiting.
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      *line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    if (out_fd_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{out_fd_, POLLIN, 0};
    int pr = poll(&pfd, 1, static_cast<int>(left.count()));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) return false;
    char buf[4096];
    ssize_t r = read(out_fd_, buf, sizeof buf);
    // End of file, or an error other than EINTR, closes out_fd_; later calls then fail once
    // buffer_ holds no whole line.
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      close(out_fd_);
      out_fd_ = -1;
      continue;
    }
    buffer_.append(buf, static_cast<size_t>(r));
  }
}

std::string PeerProcess::WaitForLine(const std::string& marker, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (ReadLine(&line, deadline)) {
    // An empty matching line, possible only with an empty marker, comes back as "\n" because empty
    // means none. On "listening\nREADY 8080\n", WaitForLine("READY") returns "READY 8080".
    if (line.find(marker) != std::string::npos) return line.empty() ? std::string("\n") : line;
  }
  return "";
}

bool PeerProcess::Send(const std::string& text) {
  if (in_fd_ < 0) return false;
  size_t off = 0;
  while (off < text.size()) {
    ssize_t w = write(in_fd_, text.data() + off, text.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(w);
  }
  return true;
}

void PeerProcess::Stop() {
  if (pid_ > 0) {
    // The negative pid signals the whole group made by setpgid in the child: SIGTERM, then SIGKILL
    // after 3 s, reaping the peer either way. A waitpid error, such as an already reaped child,
    // stops the wait.
    kill(-pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    for (;;) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (in_fd_ >= 0) close(in_fd_);
  out_fd_ = in_fd_ = -1;
}

namespace {
// Binding to port 0 on loopback has the kernel pick an unused port, which getsockname reads back.
// The socket closes before return, so the port was known to be free only when picked. -1 when bind
// fails.
int FreePort(int type) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}
}  // namespace

int FreeTcpPort() { return FreePort(SOCK_STREAM); }
int FreeUdpPort() { return FreePort(SOCK_DGRAM); }

LogCapture::LogCapture() {
  // Each line is appended under mutex_, so lines may come from any thread while Lines or Contains
  // read. The lambda holds this, so the sink must go before the object does.
  platform::SetDebugSink([this](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  });
}

LogCapture::~LogCapture() { platform::SetDebugSink(nullptr); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy taken under the lock, so the caller's list does not change as lines keep
  // arriving.
  return lines_;
}

bool LogCapture::Contains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& l : lines_) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

}  // namespace testsupport
