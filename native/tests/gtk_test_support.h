// Helpers of the tests that run the GTK host on a display: turning the main
// loop until something happens, and a one-page HTTP server on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace zarn::testing {

// Turns the main loop until the condition holds; the limit only ends a run
// that would otherwise hang.
template <typename Condition>
bool spin_until(Condition done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Answers every request with one body, by default an HTML page.
class LocalPageServer {
 public:
  explicit LocalPageServer(std::string body, std::string headers = "Content-Type: text/html; charset=utf-8",
                           std::string status = "200 OK")
      : html_(std::move(body)), headers_(std::move(headers)), status_(std::move(status)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("no local server");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        int client = accept(fd_, nullptr, nullptr);
        if (client < 0) return;  // closed
        // A connection opened ahead and never used must not hold the server.
        timeval wait{1, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char request[4096];
        ssize_t ignored = recv(client, request, sizeof request, 0);
        const std::string answer = "HTTP/1.0 " + status_ + "\r\n" + headers_ + "\r\nConnection: close\r\n\r\n" + html_;
        ignored = send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        (void)ignored;
        close(client);
      }
    });
  }
  ~LocalPageServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  LocalPageServer(const LocalPageServer&) = delete;
  LocalPageServer& operator=(const LocalPageServer&) = delete;

  std::string url(const std::string& path = "/page.html") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::string html_;
  std::string headers_;
  std::string status_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace zarn::testing
