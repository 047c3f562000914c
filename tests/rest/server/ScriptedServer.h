// A small HTTP server over a real loopback socket whose answers the test scripts byte for
// byte: truncated bodies, wrong content types, endless pages, odd statuses. It reads each
// request (line, headers, a body of the declared length), records it, writes the answer
// the script gives and closes the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ClientTesting {

// A request is filled in by ReadRequest before the script sees it. A header sent twice keeps only
// its last value, because each field is stored by assignment under its lower-cased name.
struct TRawRequest {
  std::string Method;
  std::string Target;                          // as sent: path and query
  std::map<std::string, std::string> Headers;  // names lower-cased
  std::string Body;

  // Name must be given in lower case: Has("Content-Type") is false even when the client sent that
  // header.
  [[nodiscard]] bool Has(const std::string& Name) const { return Headers.contains(Name); }
  // A missing header gives an empty text, just as one sent with no value does; Has tells the two
  // apart.
  [[nodiscard]] std::string Header(const std::string& Name) const {
    const auto It = Headers.find(Name);
    return It == Headers.end() ? std::string() : It->second;
  }
};

// An answer with its length; Extra holds further header lines, each ending in CR LF.
inline std::string Answer(int Status, std::string_view Reason, std::string_view ContentType, std::string_view Body,
                          std::string_view Extra = {}) {
  std::string Text = "HTTP/1.1 " + std::to_string(Status) + " " + std::string(Reason) + "\r\n";
  if (!ContentType.empty()) Text.append("Content-Type: ").append(ContentType).append("\r\n");
  // The length is the byte count of Body, so an answer built here is always consistent. A script
  // that wants a truncated body has to write its own text, with a larger length than it sends.
  Text.append("Content-Length: ").append(std::to_string(Body.size())).append("\r\n");
  Text.append(Extra).append("Connection: close\r\n\r\n").append(Body);
  return Text;
}

inline std::string JsonAnswer(std::string_view Body, int Status = 200, std::string_view Reason = "OK") {
  return Answer(Status, Reason, "application/json", Body);
}

// Connections are served one after another on a single thread, so the script never runs twice at
// once for one server. It does run on that thread and not on the test's, which matters for
// whatever it captures.
class TScriptedServer {
 public:
  using TScript = std::function<std::string(const TRawRequest& Request)>;

  explicit TScriptedServer(TScript AScript) : FScript(std::move(AScript)) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    if (FListen < 0) throw std::runtime_error("socket");
    // The zeroed address leaves the port at 0, which makes bind pick a free one. getsockname then
    // reads the chosen port back, so servers in parallel tests do not collide.
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 || ::listen(FListen, 16) != 0)
      throw std::runtime_error("bind");
    socklen_t Length = sizeof Address;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&Address), &Length);
    FPort = ntohs(Address.sin_port);
    // The thread starts last, once the socket listens and the port is known; by then all members
    // are initialised, including those declared after FThread.
    FThread = std::thread([this] { Serve(); });
  }
  TScriptedServer(const TScriptedServer&) = delete;
  TScriptedServer& operator=(const TScriptedServer&) = delete;
  // The order matters: the flag is set first, shutdown then wakes a blocked accept, and the
  // descriptor is closed only after the join, so the thread never calls accept on a number that
  // has been reused.
  ~TScriptedServer() {
    FStopping = true;
    ::shutdown(FListen, SHUT_RDWR);
    FThread.join();
    ::close(FListen);
  }

  [[nodiscard]] std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort); }
  // Gives a copy made under the lock, which the caller can keep while the server goes on
  // recording.
  [[nodiscard]] std::vector<TRawRequest> Requests() const {
    const std::lock_guard Guard(FLock);
    return FRequests;
  }

 private:
  void Serve() {
    while (!FStopping) {
      const int Connection = ::accept(FListen, nullptr, nullptr);
      if (Connection < 0) return;
      TRawRequest Request;
      if (ReadRequest(Connection, Request)) {
        {
          // The request is recorded before it is answered, so a client that has its answer finds
          // the request in Requests(). The lock is released before the script runs, which lets a
          // script call Requests() itself.
          const std::lock_guard Guard(FLock);
          FRequests.push_back(Request);
        }
        const std::string Text = FScript(Request);
        // send may take only part of the text, so the loop goes on from the first unsent byte.
        // MSG_NOSIGNAL turns a client that hung up early into an error return instead of a SIGPIPE
        // that would end the test process.
        for (std::size_t Sent = 0; Sent < Text.size();) {
          const ssize_t N = ::send(Connection, Text.data() + Sent, Text.size() - Sent, MSG_NOSIGNAL);
          if (N <= 0) break;
          Sent += static_cast<std::size_t>(N);
        }
      }
      ::shutdown(Connection, SHUT_WR);
      ::close(Connection);
    }
  }

  // False means the client closed or failed before the request was complete; Serve then neither
  // records nor answers it.
  static bool ReadRequest(int Connection, TRawRequest& Request) {
    std::string Data;
    char Buffer[4096];
    std::size_t HeaderEnd;
    while ((HeaderEnd = Data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t N = ::recv(Connection, Buffer, sizeof Buffer, 0);
      if (N <= 0) return false;
      Data.append(Buffer, static_cast<std::size_t>(N));
    }
    std::size_t LineEnd = Data.find("\r\n");
    const std::string Line = Data.substr(0, LineEnd);
    const std::size_t Space1 = Line.find(' ');
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // position 4: "/a?b=1".
    const std::size_t Space2 = Line.find(' ', Space1 + 1);
    Request.Method = Line.substr(0, Space1);
    Request.Target = Line.substr(Space1 + 1, Space2 - Space1 - 1);
    // LineEnd stands on the CR LF in front of the next field. The last field's own CR LF is the
    // one at HeaderEnd, which ends the loop; a request without headers never enters it.
    while (LineEnd < HeaderEnd) {
      const std::size_t Next = Data.find("\r\n", LineEnd + 2);
      const std::string Field = Data.substr(LineEnd + 2, Next - LineEnd - 2);
      const std::size_t Colon = Field.find(':');
      if (Colon != std::string::npos) {
        std::string Name = Field.substr(0, Colon);
        for (char& C : Name) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
        std::string Value = Field.substr(Colon + 1);
        while (!Value.empty() && Value.front() == ' ') Value.erase(0, 1);
        Request.Headers[Name] = Value;
      }
      LineEnd = Next;
    }
    // The reads above may have taken in part of the body along with the headers, so those bytes
    // count towards the declared length. Without a Content-Length nothing more is read.
    Request.Body = Data.substr(HeaderEnd + 4);
    const std::size_t Length = Request.Has("content-length") ? std::stoul(Request.Header("content-length")) : 0;
    while (Request.Body.size() < Length) {
      const ssize_t N = ::recv(Connection, Buffer, sizeof Buffer, 0);
      if (N <= 0) return false;
      Request.Body.append(Buffer, static_cast<std::size_t>(N));
    }
    return true;
  }

  TScript FScript;
  int FListen = -1;
  std::uint16_t FPort = 0;
  std::atomic<bool> FStopping = false;
  std::thread FThread;
  mutable std::mutex FLock;
  std::vector<TRawRequest> FRequests;
};

}  // namespace ClientTesting
