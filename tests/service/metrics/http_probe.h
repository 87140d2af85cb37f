// Plain blocking HTTP/1.0 over loopback TCP for the metrics tests: one
// request and its whole answer, and the raw sockets a hostile scraper holds.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace quorvel::testing {

// A connected socket to 127.0.0.1:port, or -1.
inline int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Writes all of `data`; false on an error (the peer may have closed).
inline bool WriteAll(int fd, const std::string& data) {
  for (size_t off = 0; off < data.size();) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads until the peer closes or `limit` passes.
inline std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Sends `request` and returns the whole answer ("" when nothing came).
inline std::string HttpExchange(int port, const std::string& request,
                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  std::string answer;
  if (WriteAll(fd, request)) answer = ReadUntilClosed(fd, limit);
  close(fd);
  return answer;
}

// The body of a GET /metrics answered with 200, or "".
inline std::string Scrape(int port, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::string answer = HttpExchange(port, "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", limit);
  if (answer.rfind("HTTP/1.1 200", 0) != 0 && answer.rfind("HTTP/1.0 200", 0) != 0) return "";
  size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? "" : answer.substr(body + 4);
}

// Runs `promtool check metrics` on `text`; its exit status and output.
inline std::pair<int, std::string> Promtool(const std::string& text) {
  char path[] = "/tmp/quorvel-scrape-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {-1, "mkstemp failed"};
  WriteAll(fd, text);
  close(fd);
  std::string cmd = std::string("promtool check metrics < ") + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (p) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  }
  int status = p ? pclose(p) : -1;
  unlink(path);
  return {status, out};
}

}  // namespace quorvel::testing
