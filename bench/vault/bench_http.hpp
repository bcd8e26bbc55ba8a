#pragma once
// A small keep-alive HTTP/1.1 reader for the benchmarks: it reads each body whole (or counts it)
// on one connection, as a player does.

#include <boost/asio.hpp>

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vault::bench {

class HttpReader {
public:
    explicit HttpReader(std::uint16_t port) : port_(port), sock_(io_) {
        sock_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        sock_.set_option(boost::asio::ip::tcp::no_delay(true));
    }

    // GETs `target`; answers the body length read. `keep` receives the body when given.
    std::uint64_t get(const std::string& target, const std::string& extra = "", std::string* keep = nullptr) {
        const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + extra + "\r\n";
        boost::asio::write(sock_, boost::asio::buffer(req));
        std::size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos) fill();
        const std::string head = pending_.substr(0, end);
        pending_.erase(0, end + 4);
        status = std::stoi(head.substr(9, 3));
        std::uint64_t length = 0;
        auto at = head.find("Content-Length: ");
        if (at == std::string::npos) at = head.find("content-length: ");
        if (at != std::string::npos) std::from_chars(head.data() + at + 16, head.data() + head.size(), length);
        std::uint64_t got = 0;
        while (got < length) {
            if (pending_.empty()) fill();
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(pending_.size(), length - got));
            if (keep) keep->append(pending_, 0, take);
            pending_.erase(0, take);
            got += take;
        }
        return got;
    }
    int status = 0;

private:
    void fill() {
        char buf[1 << 16];
        std::size_t n = sock_.read_some(boost::asio::buffer(buf));
        pending_.append(buf, n);
    }
    std::uint16_t port_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket sock_;
    std::string pending_;
};

}  // namespace vault::bench
