// Test support: a plain TCP client for bytes no HTTP client library would send, and a
// reader that splits what came back into answers, so that a test sees a garbled or a
// second answer as such.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sys.Text.h"

namespace Tavik::Testing {

class TRawClient {
 public:
  // Connects to 127.0.0.1:Port from SourceAddress when given: any 127.x.y.z address
  // reaches the loopback, so tests can play several clients. A ReceiveBufferBytes above 0
  // makes the socket's receive buffer that small, for clients that read slowly or never.
  explicit TRawClient(std::uint16_t Port, const char* SourceAddress = nullptr, int ReceiveBufferBytes = 0) {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ReceiveBufferBytes > 0)
      (void)::setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &ReceiveBufferBytes, sizeof ReceiveBufferBytes);
    if (SourceAddress != nullptr) {
      sockaddr_in Local{};
      Local.sin_family = AF_INET;
      inet_pton(AF_INET, SourceAddress, &Local.sin_addr);
      (void)::bind(FSocket, reinterpret_cast<sockaddr*>(&Local), sizeof Local);
    }
    sockaddr_in Remote{};
    Remote.sin_family = AF_INET;
    Remote.sin_port = htons(Port);
    inet_pton(AF_INET, "127.0.0.1", &Remote.sin_addr);
    FConnected = ::connect(FSocket, reinterpret_cast<sockaddr*>(&Remote), sizeof Remote) == 0;
  }
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;
  ~TRawClient() { ::close(FSocket); }

  [[nodiscard]] bool Connected() const { return FConnected; }

  // False when the peer is gone.
  bool Send(std::string_view Bytes) {
    while (!Bytes.empty()) {
      const ssize_t Sent = ::send(FSocket, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
      if (Sent <= 0) return false;
      Bytes.remove_prefix(static_cast<std::size_t>(Sent));
    }
    return true;
  }

  // Reads until the peer closes (Closed() turns true), or IdleMs pass without a byte, or
  // MaxBytes arrived. Returns what arrived.
  std::string Read(int IdleMs, std::size_t MaxBytes = 1 << 30) {
    std::string Got;
    char Buffer[65536];
    while (!FClosed && Got.size() < MaxBytes) {
      pollfd Wait{FSocket, POLLIN, 0};
      if (::poll(&Wait, 1, IdleMs) <= 0) break;
      const ssize_t N = ::recv(FSocket, Buffer, std::min(sizeof Buffer, MaxBytes - Got.size()), 0);
      if (N <= 0) {
        FClosed = true;
        break;
      }
      Got.append(Buffer, static_cast<std::size_t>(N));
    }
    return Got;
  }

  // True once a read met the end of the stream (the server closed).
  [[nodiscard]] bool Closed() const { return FClosed; }

 private:
  int FSocket = -1;
  bool FConnected = false;
  bool FClosed = false;
};

struct TRawAnswer {
  int Status = 0;
  std::map<std::string, std::string> Headers;  // names in lower case
  std::string Body;
};

// Splits Text into answers by their own framing (length, chunks, or the rest of the
// stream); answers to HEAD carry no body when NoBody is set. What does not parse stays in
// Rest, so a garbled stream leaves something there.
inline std::vector<TRawAnswer> ParseAnswers(std::string_view Text, std::string& Rest, bool NoBody = false) {
  std::vector<TRawAnswer> Answers;
  while (!Text.empty()) {
    const std::size_t HeadEnd = Text.find("\r\n\r\n");
    if (!Text.starts_with("HTTP/1.") || HeadEnd == std::string_view::npos) break;
    TRawAnswer Answer;
    std::string_view Head = Text.substr(0, HeadEnd);
    std::size_t LineEnd = Head.find("\r\n");
    Answer.Status = std::atoi(std::string(Head.substr(9, 3)).c_str());
    while (LineEnd != std::string_view::npos) {
      Head.remove_prefix(LineEnd + 2);
      LineEnd = Head.find("\r\n");
      const std::string_view Line = Head.substr(0, LineEnd);
      const std::size_t Colon = Line.find(':');
      std::string_view Value = Line.substr(Colon + 1);
      while (Value.starts_with(' ')) Value.remove_prefix(1);
      Answer.Headers[Sys::LowerCase(Line.substr(0, Colon))] = std::string(Value);
    }
    std::string_view After = Text.substr(HeadEnd + 4);
    const bool Bodiless = NoBody || Answer.Status / 100 == 1 || Answer.Status == 204 || Answer.Status == 304;
    if (Bodiless) {
    } else if (Answer.Headers.count("content-length") != 0) {
      const std::size_t Length = std::stoul(Answer.Headers["content-length"]);
      if (After.size() < Length) break;
      Answer.Body = After.substr(0, Length);
      After.remove_prefix(Length);
    } else if (Sys::SameText(Answer.Headers["transfer-encoding"], "chunked")) {
      bool Ended = false;
      for (;;) {
        const std::size_t SizeEnd = After.find("\r\n");
        if (SizeEnd == std::string_view::npos) break;
        const std::size_t Size = std::stoul(std::string(After.substr(0, SizeEnd)), nullptr, 16);
        if (After.size() < SizeEnd + 2 + Size + 2) break;
        Answer.Body.append(After.substr(SizeEnd + 2, Size));
        After.remove_prefix(SizeEnd + 2 + Size + 2);
        if (Size == 0) {
          Ended = true;
          break;
        }
      }
      if (!Ended) break;
    } else {
      Answer.Body = After;
      After = {};
    }
    Answers.push_back(std::move(Answer));
    Text = After;
  }
  Rest = std::string(Text);
  return Answers;
}

}  // namespace Tavik::Testing
