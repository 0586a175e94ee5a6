#pragma once
// A minimal WebDriver client for the GUI tests: a free local port for the inspector server or the
// driver, and one HTTP request to the driver with its JSON answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace korvelle::testing {

inline int free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// One HTTP request to the driver; the body of its answer, parsed (null when there is none).
inline nlohmann::json http(int port, const std::string& method, const std::string& path,
                           const nlohmann::json& body = {}) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return nlohmann::json();
    }
    const std::string text = body.is_null() ? "" : body.dump();
    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                "Content-Type: application/json\r\nConnection: close\r\n" +
                                "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" +
                                text;
    (void)send(s, request.data(), request.size(), 0);
    std::string answer;
    char chunk[4096];
    for (ssize_t got; (got = recv(s, chunk, sizeof chunk, 0)) > 0;) {
        answer.append(chunk, static_cast<std::size_t>(got));
    }
    close(s);
    const auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? nlohmann::json()
                                   : nlohmann::json::parse(answer.substr(at + 4), nullptr, false);
}

}  // namespace korvelle::testing
