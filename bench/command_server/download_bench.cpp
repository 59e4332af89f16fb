// Download throughput of the file server over TCP on loopback: a record
// file of --megabytes (200 by default) fetched with the protocol's pacing
// (measured over --paced-seconds, the whole file would take minutes), with
// the pacing raised out of the way, and, in the same run, the same file
// copied through a plain socket pair for comparison.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "command_frame.h"
#include "file_server.h"
#include "testkit.h"

namespace {

using Clock = std::chrono::steady_clock;

int FreePort() {
  int t = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(t, reinterpret_cast<sockaddr*>(&a), &len);
  close(t);
  return ntohs(a.sin_port);
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ReadFrame(int fd, PacketFrame* f) {
  size_t have = 0;
  while (have < sizeof *f) {
    ssize_t n = recv(fd, reinterpret_cast<char*>(f) + have, sizeof *f - have, 0);
    if (n <= 0) return false;
    have += size_t(n);
  }
  return true;
}

// Fetches the file; returns the file bytes received within `limit` seconds.
uint64_t Download(int port, const std::string& path, double limit, double* seconds) {
  int fd = Connect(port);
  uint8_t payload[4 + 260] = {};
  memcpy(payload + 4, path.data(), path.size());
  PacketFrame request = dvr::MakeFileFrame(dvr::kCmdFileRequest, payload, 4 + path.size() + 1);
  send(fd, &request, sizeof request, MSG_NOSIGNAL);
  uint64_t bytes = 0;
  auto start = Clock::now();
  PacketFrame f;
  while (ReadFrame(fd, &f)) {
    if (f.command == dvr::kCmdFileData) bytes += uint64_t(f.length);
    if (f.command == dvr::kCmdFileEnd || f.command == dvr::kCmdFileError) break;
    if (std::chrono::duration<double>(Clock::now() - start).count() > limit) break;
  }
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(fd);
  return bytes;
}

// The same file through a plain TCP connection on loopback: read in
// 20480-byte blocks and written whole, read at the other end in 520-byte
// pieces.
uint64_t PlainCopy(const std::string& path, double* seconds) {
  int port = FreePort();
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 1);
  int pair[2];
  pair[1] = Connect(port);
  pair[0] = accept(listener, nullptr, nullptr);
  close(listener);
  auto start = Clock::now();
  std::thread writer([&] {
    FILE* f = fopen(path.c_str(), "rb");
    char block[20480];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) {
      size_t off = 0;
      while (off < n) off += size_t(send(pair[0], block + off, n - off, MSG_NOSIGNAL));
    }
    fclose(f);
    shutdown(pair[0], SHUT_WR);
  });
  uint64_t bytes = 0;
  char piece[520];
  ssize_t n;
  while ((n = recv(pair[1], piece, sizeof piece, 0)) > 0) bytes += uint64_t(n);
  writer.join();
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(pair[0]);
  close(pair[1]);
  return bytes;
}

double ArgValue(int argc, char** argv, const char* name, double fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (strcmp(argv[i], name) == 0) return atof(argv[i + 1]);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = ArgValue(argc, argv, "--megabytes", 200);
  const double paced_seconds = ArgValue(argc, argv, "--paced-seconds", 5);
  dvr::testkit::TempHome home;
  const std::string file = home.File("20081231120000_M_192.168.1.9.avi");
  {
    FILE* f = fopen(file.c_str(), "wb");
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 31 + i / 4096);
    for (int i = 0; i < int(megabytes); ++i) fwrite(block.data(), 1, block.size(), f);
    fclose(f);
  }
  const int port = FreePort();
  ostrel::FileServer server;
  if (!server.Start(port)) {
    fprintf(stderr, "cannot start the server on port %d\n", port);
    return 1;
  }

  double seconds = 0;
  uint64_t bytes = Download(port, file, paced_seconds, &seconds);
  printf("paced download (1,250,000 B/s per transfer): %.2f MB/s over %.1f s\n", bytes / seconds / 1e6, seconds);

  ostrel::SetDownloadRate(4000000000u);
  bytes = Download(port, file, 1e9, &seconds);
  printf("download, pacing raised: %.0f MB in %.2f s = %.1f MB/s\n", bytes / 1e6, seconds, bytes / seconds / 1e6);

  bytes = PlainCopy(file, &seconds);
  printf("plain socket copy of the file: %.0f MB in %.2f s = %.1f MB/s\n", bytes / 1e6, seconds,
         bytes / seconds / 1e6);
  server.Stop();
  return 0;
}
