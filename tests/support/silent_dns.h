#pragma once
// A name server that never answers. The first call of silent_dns() moves the
// calling thread, for good, to a private mount namespace whose
// /etc/resolv.conf names a UDP socket of ours on a loopback address, which
// takes every query and answers none; threads that thread starts later (the
// resolver's, a thread pool's) inherit it. Only name lookups change: numeric
// addresses and the hosts file serve as before. Needs root (mount namespaces,
// port 53).
//
//   const SilentDns& dns = silent_dns();
//   if (!dns.ready()) GTEST_SKIP() << dns.why();
//   ... look up SilentDns::name() ...

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace plotara::test {

class SilentDns {
public:
    SilentDns() {
        // A loopback address of this process's own, so parallel tests never
        // share the port.
        const int pid = static_cast<int>(::getpid());
        address_ = "127.84." + std::to_string(pid / 250 % 250) + "." + std::to_string(pid % 250 + 2);
        udp_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(53);
        ::inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
        if (udp_ < 0 || ::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            why_ = std::string("cannot take UDP port 53 on ") + address_ + ": " + std::strerror(errno);
            return;
        }
        char path[] = "/tmp/plotara-resolv.XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) {
            why_ = "cannot write a resolv.conf";
            return;
        }
        conf_ = path;
        const std::string text = "nameserver " + address_ + "\noptions timeout:15 attempts:2\n";
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!written) {
            why_ = "cannot write a resolv.conf";
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0) {
            why_ = std::string("no private mount namespace: ") + std::strerror(errno);
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(conf_.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            why_ = std::string("cannot mount a resolv.conf: ") + std::strerror(errno);
            return;
        }
        ready_ = true;
    }
    SilentDns(const SilentDns&) = delete;
    SilentDns& operator=(const SilentDns&) = delete;
    ~SilentDns() {
        if (udp_ >= 0) ::close(udp_);
        if (!conf_.empty()) ::unlink(conf_.c_str());
    }

    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }
    // A name that only the silent server could answer.
    static const char* name() { return "tsdb.plotara-silent.test"; }

private:
    std::string address_;
    std::string conf_;
    std::string why_;
    int udp_ = -1;
    bool ready_ = false;
};

inline const SilentDns& silent_dns() {
    static const SilentDns dns;
    return dns;
}

}  // namespace plotara::test
