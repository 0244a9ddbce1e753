// A small client of the local link "ORVA-COMM-IPC/1" (framing in runtime/link/link_protocol.h)
// for tests and for looking at a running service by hand:
//
//   ipc_probe --port N [--host 127.0.0.1] [--token-file F] [--no-subscribe]
//             [--send '<json object>']... [--count N] [--seconds S]
//
// Sends "hello" with the token read from F (default: the machine's service token file; a
// token never goes on the command line), then "subscribe" unless --no-subscribe, then each
// --send record in order. Every received line is printed to standard output as one compact
// JSON object (a line that is not a JSON object as {"type": "malformed", "line": text}).
// Ends after N lines or S seconds (default 5). Exit code: 0 after "hello_ok", 1 after
// "hello_error" or a close before either, 2 on a usage or connection error.
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "runtime/link/link_protocol.h"
#include "runtime/model/data_folders.h"

namespace {

using orva::Json;
using Clock = std::chrono::steady_clock;

int usage(const char* why) {
    std::fprintf(stderr, "ipc_probe: %s\nusage: ipc_probe --port N [--host H] [--token-file F] [--no-subscribe] "
                         "[--send JSON]... [--count N] [--seconds S]\n", why);
    return 2;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

bool send_all(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

void print_line(const Json& record) {
    const std::string text = orva::compact_json(record) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", token_file;
    int port = 0;
    long count = -1;
    double seconds = 5.0;
    bool subscribe = true;
    std::vector<std::string> sends;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--no-subscribe") subscribe = false;
        else if (!has_value) return usage(("missing value for " + arg).c_str());
        else if (arg == "--port") port = std::atoi(argv[++i]);
        else if (arg == "--host") host = argv[++i];
        else if (arg == "--token-file") token_file = argv[++i];
        else if (arg == "--send") sends.emplace_back(argv[++i]);
        else if (arg == "--count") count = std::atol(argv[++i]);
        else if (arg == "--seconds") seconds = std::atof(argv[++i]);
        else return usage(("unknown option " + arg).c_str());
    }
    if (port <= 0 || port > 65535) return usage("--port is required");

    std::string token;
    try {
        if (token_file.empty()) token_file = orva::service_token_file();
        token = trimmed(orva::read_file_bytes(token_file).value_or(""));
    } catch (const std::exception& e) {
        return usage(e.what());
    }
    std::vector<Json> records;
    for (const std::string& text : sends) {
        try {
            records.push_back(orva::link::decode_line(text));
        } catch (const std::exception& e) {
            return usage((std::string("--send: ") + e.what()).c_str());
        }
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return usage("cannot resolve the host");
    int fd = -1;
    for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd >= 0 && ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) return usage("cannot connect");

    std::string out = orva::link::encode_message(Json{{"type", "hello"}, {"token", token}, {"protocol", orva::link::PROTOCOL}});
    if (subscribe) out += orva::link::encode_message(Json{{"type", "subscribe"}});
    for (const Json& record : records) out += orva::link::encode_message(record);
    if (!send_all(fd, out)) {
        ::close(fd);
        return usage("send failed");
    }

    int code = 1;
    long printed = 0;
    std::string buffer;
    const auto until = Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    while (Clock::now() < until && (count < 0 || printed < count)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(1, left))) <= 0) continue;
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (auto nl = buffer.find('\n'); nl != std::string::npos && (count < 0 || printed < count);
             nl = buffer.find('\n')) {
            const std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            Json record;
            try {
                record = orva::link::decode_line(line);
            } catch (const std::exception&) {
                record = Json{{"type", "malformed"}, {"line", line}};
            }
            const std::string type = orva::link::field_text(record, "type");
            if (type == "hello_ok") code = 0;
            print_line(record);
            ++printed;
        }
    }
    ::close(fd);
    return code;
}
