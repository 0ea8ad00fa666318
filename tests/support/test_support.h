#pragma once
// Helpers shared by the test suites: temporary folders, started programs,
// free loopback ports and captured log lines.
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Root of the source tree (for fixtures and peers under tests/).
std::string SourceDir();
std::string PeersDir();

// A fresh folder under $TMPDIR, removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs a program (looked up on PATH) with an argument vector, feeding `input`
// on its standard input, and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = "");

// True when the program is found on PATH.
bool HaveProgram(const std::string& name);

// A long-running peer (a fake receiver, a web server...). Start() launches it
// and waits until a line on its standard output contains `ready_marker`; the
// lines read so far are kept. The destructor kills and reaps it.
class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::string& ready_marker,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));
  // Reads standard output until a line contains `marker`; returns that line,
  // or "" on time-out or end of output.
  std::string WaitForLine(const std::string& marker,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));
  void Stop();
  pid_t pid() const { return pid_; }
  const std::string& ready_line() const { return ready_line_; }
  // Writes to the peer's standard input.
  bool Send(const std::string& text);

 private:
  bool ReadLine(std::string* line, std::chrono::steady_clock::time_point deadline);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int in_fd_ = -1;
  std::string buffer_;
  std::string ready_line_;
};

// Lower-case hexadecimal text of bytes ("0aff").
std::string HexText(const void* data, size_t size);
inline std::string HexText(const std::string& bytes) { return HexText(bytes.data(), bytes.size()); }

// A JPEG of width x height in one grey level, made by libjpeg-turbo ("" on failure).
std::string SolidJpeg(int width, int height, uint8_t level);

// A JPEG decoded whole by libjpeg-turbo into RGB pixels; false when it does
// not decode cleanly (a warning such as a premature end counts as failure).
struct DecodedPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
bool DecodeJpeg(const std::string& jpeg, DecodedPicture& picture);
// The picture's mean red, green and blue (0 to 255).
std::array<double, 3> MeanRgb(const DecodedPicture& picture);

// One part of a multipart body: its header lines up to the blank line, and
// the bytes between that line and the line end before the next boundary.
struct MultipartPart {
  std::string head;
  std::string content;
};
// The parts of a multipart body split at `boundary_line`, the exact text that
// separates them, wherever it starts a line. Bytes before the first boundary
// line (a preamble) are skipped, and a part is returned only once the next
// boundary line follows it, so a body cut off in the middle of a part yields
// the parts before it.
std::vector<MultipartPart> SplitMultipart(const std::string& body, const std::string& boundary_line);

// The size of each picture of an H.264 stream file, in order, as
// "width,height", as ffprobe decodes them; false (with ffprobe's words in
// `error`) when it cannot read the file.
bool StreamPictureSizes(const std::string& path, std::vector<std::string>* sizes, std::string* error);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeTcpPort();
int FreeUdpPort();

// Collects every log line written while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines() const;
  bool Contains(const std::string& text) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport
