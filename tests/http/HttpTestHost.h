// A host for server-side tests: records what the pipeline hands to the wire.
#pragma once

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "http/Tavik.HttpServer.Context.h"

namespace TavikTest {

class TTestResponse final : public Tavik::THttpServerResponse {
 public:
  int SendResponseCalls = 0;
  int EndResponseCalls = 0;
  int SentStatus = 0;
  std::string SentHeaders;              // raw header text at SendResponse time
  std::string Wire;                     // every body byte the host accepted
  std::vector<std::int32_t> BodyCalls;  // size of each SendBody call
  std::int32_t AcceptPerCall = std::numeric_limits<std::int32_t>::max();
  bool TakesFiles = false;       // SendFileBody accepts files
  std::int64_t FileOffset = -1;  // what SendFileBody was given
  std::int64_t FileSize = -1;
  bool TakesBytes = false;  // SendBytesBody accepts bodies
  std::string BytesTaken;   // what SendBytesBody was given

 protected:
  void EndResponse() override { ++EndResponseCalls; }
  void SendResponse() override {
    ++SendResponseCalls;
    SentStatus = StatusCode();
    SentHeaders = Headers().GetRawWideHeaders();
  }
  bool SendFileBody(Sys::TFileStream&, std::int64_t Offset, std::int64_t Size) override {
    if (!TakesFiles) return false;
    FileOffset = Offset;
    FileSize = Size;
    return true;
  }
  bool SendBytesBody(Sys::TBytes& Bytes) override {
    if (!TakesBytes) return false;
    BytesTaken.assign(Bytes.begin(), Bytes.end());
    Bytes.clear();
    return true;
  }
  std::int32_t SendBody(const void* Buffer, std::int32_t Count) override {
    BodyCalls.push_back(Count);
    const std::int32_t Taken = std::min(Count, AcceptPerCall);
    Wire.append(static_cast<const char*>(Buffer), size_t(Taken));
    return Taken;
  }
};

// A body of known bytes; Declared is what GetContentLength reports.
class TTestRequestStream final : public Tavik::THttpRequestStream {
 public:
  explicit TTestRequestStream(std::string AData, std::int64_t ADeclared = -1)
      : Data(std::move(AData)), Declared(ADeclared) {}
  std::int64_t GetContentLength() override { return Declared; }
  std::int64_t ReadBuffer(void* Buffer, std::int64_t Count) override {
    const size_t Take = std::min<size_t>(size_t(Count), Data.size() - Pos);
    std::memcpy(Buffer, Data.data() + Pos, Take);
    Pos += Take;
    return std::int64_t(Take);
  }
  std::string Data;
  std::int64_t Declared;
  size_t Pos = 0;
};

class TTestContext final : public Tavik::THttpServerContext {
 public:
  explicit TTestContext(std::string RawUri = "http://localhost/", std::string Method = "GET") {
    Request.SetRawUri(std::move(RawUri));
    Request.SetMethod(std::move(Method));
  }
  Tavik::THttpServerRequest& GetRequest() override { return Request; }
  Tavik::THttpServerResponse& GetResponse() override { return Response; }

  Tavik::THttpServerRequest Request;
  TTestResponse Response;
};

inline void WriteText(Tavik::THttpServerResponse& Response, std::string_view Text) {
  Response.Content().WriteBuffer(Text.data(), std::int64_t(Text.size()));
}

}  // namespace TavikTest
