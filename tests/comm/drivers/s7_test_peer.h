// Test peers for the S7 driver: the real Snap7 server on 127.0.0.1 at a free high port
// (DB1..DB3 or the blocks asked for, M, I, Q registered, read requests recorded), and a loopback TCP proxy that
// records the TSAPs of each COTP connection request and can refuse a session, swallow all
// traffic, or close the link on large read requests.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "comm/model/device_config.h"

namespace orva::test {

class S7TestServer {
public:
    // `pdu` > 0 forces the negotiated PDU size (240 like most S7-300/1200 CPUs).
    explicit S7TestServer(int pdu = 0);
    // The data blocks given as (number, size) instead of DB1..DB3.
    S7TestServer(int pdu, const std::vector<std::pair<int, int>>& blocks);
    ~S7TestServer();
    S7TestServer(const S7TestServer&) = delete;
    S7TestServer& operator=(const S7TestServer&) = delete;

    int port() const { return port_; }
    std::uint8_t* db(int number);  // a registered block (DB1..DB3: 4096 bytes each)
    std::uint8_t* mk() { return mk_.data(); }
    std::uint8_t* pe() { return pe_.data(); }
    std::uint8_t* pa() { return pa_.data(); }

    struct Request {
        int area;  // S7 area code: 0x81 PE, 0x82 PA, 0x83 MK, 0x84 DB
        int db;
        int start;
        int size;
    };
    std::vector<Request> reads() const;
    void clear_reads();
    // Called on the server's thread after each write request ("PLC logic").
    void set_on_write(std::function<void(const Request&)> hook);
    // Called on the server's thread before the data of an in-bounds read is copied.
    void set_on_read(std::function<void(const Request&)> hook);

    // A device record for this server: loopback host, the port, no beacon, no verify pause.
    DeviceConfig device(const std::string& name = "S7 test") const;

    void on_event(bool is_read, int code, int area, int db, int start, int size);

private:
    std::uintptr_t server_ = 0;
    int port_ = 0;
    std::map<int, std::vector<std::uint8_t>> dbs_;
    std::vector<std::uint8_t> mk_, pe_, pa_;
    mutable std::mutex mutex_;
    std::vector<Request> reads_;
    std::function<void(const Request&)> on_write_;
    std::function<void(const Request&)> on_read_;
};

class S7WireProxy {
public:
    explicit S7WireProxy(int target_port);
    ~S7WireProxy();
    S7WireProxy(const S7WireProxy&) = delete;
    S7WireProxy& operator=(const S7WireProxy&) = delete;

    int port() const { return port_; }

    struct Tsaps {
        int local;   // calling TSAP (C1)
        int remote;  // called TSAP (C2)
    };
    std::vector<Tsaps> connection_requests() const;
    // Closes a connection at its request when this answers true.
    void set_refuse(std::function<bool(const Tsaps&)> rule);
    // Swallows every byte both ways while set, keeping the sockets open.
    std::atomic<bool> black_hole{false};
    // > 0: closes the connection when a read request asks for more bytes than this.
    std::atomic<int> close_reads_above{0};
    std::atomic<int> closed_on_large_read{0};
    // Closes every connection open now (new ones are piped as usual).
    void drop_links() { ++drops_; }

private:
    void accept_loop();
    void pipe_loop(int client_fd);

    int listen_fd_ = -1;
    int port_ = 0;
    int target_port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> drops_{0};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> pipes_;
    std::vector<Tsaps> requests_;
    std::function<bool(const Tsaps&)> refuse_;
};

}  // namespace orva::test
