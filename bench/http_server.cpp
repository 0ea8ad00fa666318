// Serving a 1 GiB file to 16 keep-alive connections on loopback: whole-file
// GETs and 1 MiB ranges, our server against nginx (when installed) with the
// same client. Prints requests and bytes per second, the ratios, and our
// process's peak resident memory.
// Usage: http_server_bench [seconds, default 10] [rounds, default 9].
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HttpServer/server.h"
#include "core/string_util.h"

// Compares how fast a local HTTP server streams a large file with nginx, using one load generator
// for both. main writes a 1 GiB file into a fresh temporary directory and starts our server. If
// nginx can be spawned, it also starts an nginx that serves that directory. Then it runs
// alternating rounds in which Run drives kConnections Client threads against each server, first
// with random 1 MiB Range requests, then with whole-file GETs. Each round's rates are averaged
// into Totals and its ratios are kept for medians. Peak resident memory is read before and after
// serving, and the temporary files are removed at the end.
extern char** environ;

namespace {

// With kRange at 1 MiB this gives 1024 aligned range starts.
constexpr uint64_t kFileSize = 1ull << 30;
constexpr uint64_t kRange = 1 << 20;
constexpr int kConnections = 16;

// Rates for one Run; main also uses the struct to accumulate means across rounds through add.
struct Totals {
  double requests_per_second = 0;
  double bytes_per_second = 0;
};

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the socket is closed and -1 returned, which Client treats as an immediate false.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One keep-alive connection asking until the deadline; false on a broken reply.
bool Client(int port, const std::string& path, bool ranges, std::chrono::steady_clock::time_point deadline,
            unsigned seed, std::atomic<uint64_t>& requests, std::atomic<uint64_t>& bytes) {
  const int fd = Connect(port);
  if (fd < 0) return false;
  // Seeded per connection, so each thread asks a reproducible and distinct sequence of ranges.
  std::mt19937_64 random(seed);
  std::vector<char> buffer(1 << 18);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string ask = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (ranges) {
      // Start is a multiple of kRange in [0, kFileSize - kRange]; e.g. a draw of 3 gives
      // bytes=3145728-4194303, exactly 1 MiB inclusive.
      const uint64_t start = (random() % (kFileSize / kRange)) * kRange;
      ask += "Range: bytes=" + std::to_string(start) + "-" + std::to_string(start + kRange - 1) + "\r\n";
    }
    ask += "\r\n";
    // A short write ends the loop and the function returns true, so it is not reported as a broken
    // reply.
    if (::write(fd, ask.data(), ask.size()) != static_cast<ssize_t>(ask.size())) break;
    std::string head;
    size_t head_end = std::string::npos;
    // Reads until the blank line that ends the headers; body bytes that arrived in the same reads
    // stay in head.
    while (head_end == std::string::npos) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0) {
        ::close(fd);
        return false;
      }
      head.append(buffer.data(), static_cast<size_t>(n));
      head_end = head.find("\r\n\r\n");
    }
    const size_t length_at = head.find("Content-Length: ");
    // A reply without Content-Length stops asking on this connection.
    if (length_at == std::string::npos) break;
    // 16 is the length of "Content-Length: "; strtoull stops at the following CR.
    const uint64_t length = std::strtoull(head.c_str() + length_at + 16, nullptr, 10);
    // Body bytes already read with the headers; the 4 skips the CRLFCRLF.
    uint64_t got = head.size() - head_end - 4;
    while (got < length) {
      // Capped at what remains so that bytes of any later reply are not consumed here.
      const ssize_t n = ::read(fd, buffer.data(), std::min<uint64_t>(buffer.size(), length - got));
      if (n <= 0) {
        ::close(fd);
        return false;
      }
      got += static_cast<uint64_t>(n);
    }
    // Counted only once the whole body has arrived.
    requests++;
    bytes += length;
  }
  ::close(fd);
  return true;
}

Totals Run(int port, const std::string& path, bool ranges, double seconds) {
  std::atomic<uint64_t> requests{0}, bytes{0};
  const auto begin = std::chrono::steady_clock::now();
  const auto deadline =
      begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> clients;
  for (int i = 0; i < kConnections; ++i) {
    // Seeds run from 1234 to 1249; Client's result is discarded, so a failed connection just adds
    // nothing.
    clients.emplace_back([&, i] { Client(port, path, ranges, deadline, 1234u + i, requests, bytes); });
  }
  for (auto& t : clients) t.join();
  // Measured after join, so the time covers requests that finished past the deadline.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return {static_cast<double>(requests) / elapsed, static_cast<double>(bytes) / elapsed};
}

long PeakResidentKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is the process's peak in kilobytes on Linux, so the later reading can never be below
  // the earlier one.
  return usage.ru_maxrss;
}

pid_t StartNginx(const std::string& dir, int port) {
  const std::string conf = dir + "/nginx.conf";
  // Runs nginx in the foreground as one process and keeps its logs, pid and temp paths in dir, so
  // it needs no system directories; root is dir, so /big.bin maps to the file.
  std::ofstream(conf) << "daemon off; master_process off; worker_processes 1; pid " << dir << "/nginx.pid;\n"
                      << "error_log " << dir << "/error.log;\nevents { worker_connections 256; }\n"
                      << "http { access_log off; sendfile on; keepalive_requests 100000000;\n"
                      << " client_body_temp_path " << dir << "/t1; proxy_temp_path " << dir << "/t2;\n"
                      << " fastcgi_temp_path " << dir << "/t3; uwsgi_temp_path " << dir << "/t4; scgi_temp_path " << dir
                      << "/t5;\n server { listen 127.0.0.1:" << port << "; root " << dir << "; location / {} } }\n";
  std::vector<std::string> args = {"nginx", "-p", dir, "-e", dir + "/error.log", "-c", conf};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH; a missing nginx gives -1, and the comparison is skipped.
  if (posix_spawnp(&pid, "nginx", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  // Polls the port up to 100 times, 50 ms apart (about 5 s); if it never listens, the child is
  // stopped and reaped.
  for (int i = 0; i < 100; ++i) {
    const int fd = Connect(port);
    if (fd >= 0) {
      ::close(fd);
      return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // The total seconds are split across rounds; rounds is at least 1.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  char pattern[] = "/tmp/http_bench_XXXXXX";
  const char* dir_c = ::mkdtemp(pattern);
  if (!dir_c) return 1;
  const std::string dir = dir_c;
  const std::string file = dir + "/big.bin";
  {
    // Written out (not sparse), so both servers read real pages.
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    // i * 31 is truncated to char, and the same 1 MiB block repeats through the file.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
    for (uint64_t i = 0; i < kFileSize / block.size(); ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const long rss_before = PeakResidentKiB();

  // The port actually bound is read back later with port_number().
  auto ours = std::make_shared<http::server::server>("127.0.0.1", "", "/tovana", 0);
  ours->set_media_file(Utf8ToWide(file));
  ours->start();
  // Derived from the pid, in 20000 to 39999.
  const int nginx_port = 20000 + static_cast<int>(::getpid() % 20000);
  const pid_t nginx = StartNginx(dir, nginx_port);
  // The machine may be shared: short rounds of both servers alternate (the
  // one that goes first changes from round to round), so a change in load
  // hits both, and the ratios are medians of the rounds'.
  const double round_seconds = seconds / rounds;
  std::vector<double> range_ratios, whole_ratios;
  Totals our_ranges, our_whole, ng_ranges, ng_whole;
  // Each round adds a rounds-th of its rate, so after all rounds the sums are means; e.g. 9 rounds
  // at 900 requests/s sum to 900.
  auto add = [rounds](Totals& sum, const Totals& one) {
    sum.requests_per_second += one.requests_per_second / rounds;
    sum.bytes_per_second += one.bytes_per_second / rounds;
  };
  for (int round = 0; round < rounds; ++round) {
    Totals r, w, nr, nw;
    // Round 0 runs ours first, round 1 runs nginx first, and so on; without nginx ours always runs
    // alone.
    const bool nginx_first = nginx > 0 && round % 2 == 1;
    if (nginx_first) {
      nr = Run(nginx_port, "/big.bin", true, round_seconds);
      nw = Run(nginx_port, "/big.bin", false, round_seconds);
    }
    r = Run(ours->port_number(), "/SendMediaFile/big.bin", true, round_seconds);
    w = Run(ours->port_number(), "/SendMediaFile/big.bin", false, round_seconds);
    add(our_ranges, r);
    add(our_whole, w);
    // Without nginx only our totals are gathered and the ratio vectors stay empty.
    if (nginx <= 0) continue;
    if (!nginx_first) {
      nr = Run(nginx_port, "/big.bin", true, round_seconds);
      nw = Run(nginx_port, "/big.bin", false, round_seconds);
    }
    add(ng_ranges, nr);
    add(ng_whole, nw);
    // Ranges are compared by requests a second, whole GETs by bytes a second.
    range_ratios.push_back(r.requests_per_second / nr.requests_per_second);
    whole_ratios.push_back(w.bytes_per_second / nw.bytes_per_second);
  }
  ours->stop();
  ours.reset();
  const long rss_after = PeakResidentKiB();

  std::printf("server     mode    requests/s     MiB/s   (means of %d rounds of %.1f s)\n", rounds, round_seconds);
  std::printf("tovana     ranges  %10.1f  %8.1f\n", our_ranges.requests_per_second,
              our_ranges.bytes_per_second / 1048576);
  std::printf("tovana     whole   %10.1f  %8.1f\n", our_whole.requests_per_second,
              our_whole.bytes_per_second / 1048576);
  if (nginx > 0) {
    ::kill(nginx, SIGTERM);
    ::waitpid(nginx, nullptr, 0);
    std::printf("nginx      ranges  %10.1f  %8.1f\n", ng_ranges.requests_per_second,
                ng_ranges.bytes_per_second / 1048576);
    std::printf("nginx      whole   %10.1f  %8.1f\n", ng_whole.requests_per_second,
                ng_whole.bytes_per_second / 1048576);
    // Takes the upper middle for an even count; the vectors are non-empty here because every round
    // with nginx pushed a ratio.
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    std::printf("ratio tovana/nginx, median of the rounds: ranges %.2f, whole bytes %.2f\n", median(range_ratios),
                median(whole_ratios));
  } else {
    std::printf("nginx not started: no comparison\n");
  }
  std::printf("peak resident memory: %ld KiB before serving, %ld KiB after (file %llu MiB)\n", rss_before, rss_after,
              static_cast<unsigned long long>(kFileSize >> 20));
  std::remove(file.c_str());
  for (const char* name : {"/nginx.conf", "/error.log", "/nginx.pid"}) std::remove((dir + name).c_str());
  // The empty name removes dir itself last, after its subdirectories.
  for (const char* name : {"/t1", "/t2", "/t3", "/t4", "/t5", ""}) ::rmdir((dir + name).c_str());
  return 0;
}
