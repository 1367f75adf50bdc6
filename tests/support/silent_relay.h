#pragma once
// A TCP relay on 127.0.0.1 in front of a real server. It passes every byte
// both ways until a client sends a chunk that holds `trigger`; from then on
// that connection passes nothing either way and its sockets stay open, so the
// server seems to fall silent right after the last message it answered
// (e.g. trigger "ROLLBACK": the statement before it is answered, the ROLLBACK
// never is).

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace plotara::test {

class SilentRelay {
public:
    SilentRelay(const std::string& target_host, int target_port, std::string trigger)
        : target_host_(target_host), target_port_(target_port), trigger_(std::move(trigger)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
            ::pipe(wake_) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    SilentRelay(const SilentRelay&) = delete;
    SilentRelay& operator=(const SilentRelay&) = delete;
    ~SilentRelay() {
        if (thread_.joinable()) {
            const char b = 0;
            (void)!::write(wake_[1], &b, 1);
            thread_.join();
        }
        for (const Pair& p : pairs_) {
            ::close(p.client);
            ::close(p.server);
        }
        for (int fd : {listen_fd_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    // 0 when the relay could not be set up.
    int port() const { return port_; }
    // A client has sent the trigger.
    bool triggered() const { return triggered_.load(); }

private:
    struct Pair {
        int client;
        int server;
        bool silent;
    };

    int connect_target() const {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(target_host_.c_str(), std::to_string(target_port_).c_str(), &hints, &found) != 0) return -1;
        int fd = -1;
        for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) {
            fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
        ::freeaddrinfo(found);
        return fd;
    }

    // Passes one chunk from `from` to `to`; false when `from` has ended.
    bool pass(int from, int to, Pair& p, bool from_client) {
        char buf[16384];
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) return false;
        if (from_client && !p.silent && std::string_view(buf, static_cast<std::size_t>(n)).find(trigger_) !=
                                             std::string_view::npos) {
            p.silent = true;
            triggered_ = true;
        }
        if (!p.silent) (void)!::write(to, buf, static_cast<std::size_t>(n));
        return true;
    }

    void run() {
        for (;;) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
            for (const Pair& p : pairs_) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) {
                const int client = ::accept(listen_fd_, nullptr, nullptr);
                const int server = client >= 0 ? connect_target() : -1;
                if (server >= 0)
                    pairs_.push_back({client, server, false});
                else if (client >= 0)
                    ::close(client);
            }
            for (std::size_t i = 0; i < pairs_.size() && 2 + 2 * i + 1 < fds.size(); ++i) {
                Pair& p = pairs_[i];
                const auto ready = [&](std::size_t at) { return (fds[at].revents & (POLLIN | POLLHUP)) != 0; };
                const bool ok_client = !ready(2 + 2 * i) || pass(p.client, p.server, p, true);
                const bool ok_server = !ready(3 + 2 * i) || pass(p.server, p.client, p, false);
                if (!ok_client || !ok_server) {
                    // One side ended: so does the other (a silent pair keeps
                    // its server side; only the client may end it).
                    ::shutdown(p.client, SHUT_RDWR);
                    ::shutdown(p.server, SHUT_RDWR);
                }
            }
            // Pairs whose both ends are done are dropped.
            for (std::size_t i = pairs_.size(); i-- > 0;) {
                char probe;
                if (::recv(pairs_[i].client, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
                    ::close(pairs_[i].client);
                    ::close(pairs_[i].server);
                    pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        }
    }

    std::string target_host_;
    int target_port_;
    std::string trigger_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> triggered_{false};
    std::vector<Pair> pairs_;  // the relay thread's own
    std::thread thread_;
};

}  // namespace plotara::test
