// The host's scheduling over real sockets: work for clients that have left is dropped or
// stopped, a request waits a bounded time for a worker, one address cannot starve another,
// a new address starts ahead of a busy one's waiting requests, and a stop ends running work
// promptly and answers what waits.
#include "http/Tavik.Mhd.Scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackHost.h"
#include "RawClient.h"
#include "http/Tavik.Mhd.Server.h"

namespace Tavik {
namespace {

using Testing::ParseAnswers;
using Testing::TLoopbackHost;
using Testing::TRawAnswer;
using Testing::TRawClient;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Limit = 5s) {
  for (const auto Until = TClock::now() + Limit; !Condition();) {
    if (TClock::now() > Until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The first answer on Client within Limit; Status 0 when none came.
TRawAnswer ReadAnswer(TRawClient& Client, std::chrono::milliseconds Limit) {
  std::string Got;
  std::string Rest;
  for (const auto Until = TClock::now() + Limit; TClock::now() < Until && !Client.Closed();) {
    Got += Client.Read(20);
    const std::vector<TRawAnswer> Answers = ParseAnswers(Got, Rest);
    if (!Answers.empty()) return Answers.front();
  }
  const std::vector<TRawAnswer> Answers = ParseAnswers(Got, Rest);
  return Answers.empty() ? TRawAnswer{} : Answers.front();
}

std::string RetryAfter(const TRawAnswer& Answer) {
  const auto Found = Answer.Headers.find("retry-after");
  return Found != Answer.Headers.end() ? Found->second : "";
}

std::string Get(std::string_view Path) { return "GET " + std::string(Path) + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

// Handlers whose work the tests watch. "/heavy?N": N steps of 20 ms of work (as rows
// read from a slow query), checking the request's stop token between them, as long work
// is to. "/gate?Tag": notes its tag in Order, then waits until the test opens the gate (or
// 20 s pass). "/hello": at once.
struct TWork {
  std::atomic<int> Started = 0;  // handlers begun
  std::atomic<int> Steps = 0;    // steps of heavy work done
  std::atomic<int> Stopped = 0;  // handlers that found their token stopped
  std::atomic<int> Running = 0;  // gate handlers now running
  std::atomic<int> MostRunning = 0;
  std::atomic<int> Hellos = 0;
  std::mutex Lock;
  std::condition_variable Changed;
  bool Open = false;
  std::vector<std::string> Order;  // tags of the gate handlers, as they began

  std::vector<std::string> Tags() {
    std::lock_guard Guard(Lock);
    return Order;
  }

  void OpenGate() {
    std::lock_guard Guard(Lock);
    Open = true;
    Changed.notify_all();
  }

  void Install(TLoopbackHost& Loopback) {
    Loopback.AddModule<TAnonymousServerModule>("/heavy", [this](THttpServerContext& Context) {
      ++Started;
      const int Count = std::stoi(Context.Request().Uri().Query().substr(1));
      for (int I = 0; I < Count; ++I) {
        if (Context.Request().StopToken().stop_requested()) {
          ++Stopped;
          throw Sys::EOperationCancelled();
        }
        std::this_thread::sleep_for(20ms);
        ++Steps;
      }
      Context.Response().SetStatusCode(200);
    });
    Loopback.AddModule<TAnonymousServerModule>("/gate", [this](THttpServerContext& Context) {
      ++Started;
      const int Now = ++Running;
      for (int Most = MostRunning; Now > Most && !MostRunning.compare_exchange_weak(Most, Now);) {
      }
      {
        std::unique_lock Guard(Lock);
        const std::string& Query = Context.Request().Uri().Query();
        if (!Query.empty()) Order.push_back(Query.substr(1));
        Changed.wait_for(Guard, 20s, [this] { return Open; });
      }
      --Running;
      Context.Response().SetStatusCode(200);
    });
    Loopback.AddModule<TAnonymousServerModule>("/hello", [this](THttpServerContext& Context) {
      ++Hellos;
      Context.Response().SetStatusCode(200);
      Context.Response().Close(Sys::TBytes{'h', 'i'});
    });
  }
};

// 200 clients ask for long work and hang up: the requests that waited never run, those
// that ran stop at their next step, and a new client is served at once.
TEST(MhdScheduler, WorkForClientsThatLeftIsDropped) {
  TWork Work;
  TLoopbackHost Loopback;
  Loopback.Host.SetThreadPoolSize(2);
  Loopback.Host.SetMaxWorkerThreads(8);
  Loopback.Host.SetMaxConnectionsPerAddress(0);
  Work.Install(Loopback);
  Loopback.Start();
  constexpr int Clients = 200;
  constexpr int StepsEach = 100;  // 2 s of work each, 400 s for all on 8 workers
  {
    std::vector<std::unique_ptr<TRawClient>> Leaving;
    for (int I = 0; I < Clients; ++I) {
      Leaving.push_back(std::make_unique<TRawClient>(Loopback.Host.Port(), "127.0.0.2"));
      ASSERT_TRUE(Leaving.back()->Send(Get("/heavy?" + std::to_string(StepsEach))));
    }
    std::this_thread::sleep_for(300ms);
  }  // every one hangs up
  const auto Left = TClock::now();
  TRawClient Fresh(Loopback.Host.Port(), "127.0.0.3");
  Fresh.Send(Get("/hello"));
  EXPECT_EQ(ReadAnswer(Fresh, 2000ms).Status, 200);
  EXPECT_LT(TClock::now() - Left, 2s);

  // The work stops: what ran saw its token stopped, and no more starts.
  EXPECT_TRUE(WaitUntil([&] { return Work.Stopped == Work.Started; }, 2s)) << Work.Stopped << " of " << Work.Started;
  const int Steps = Work.Steps;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Work.Steps, Steps) << "work goes on for clients that left";
  EXPECT_LE(Work.Started, 24) << "requests started after their clients left";
  EXPECT_LT(Steps, Clients * StepsEach / 20);
}

// A client that sends its next request before the first is answered has not left.
TEST(MhdScheduler, AClientThatPipelinesHasNotLeft) {
  TWork Work;
  TLoopbackHost Loopback;
  Work.Install(Loopback);
  Loopback.Start();
  TRawClient Client(Loopback.Host.Port());
  Client.Send(Get("/heavy?10") + Get("/heavy?10"));
  std::string Got;
  std::string Rest;
  for (const auto Until = TClock::now() + 5s; ParseAnswers(Got, Rest).size() < 2 && TClock::now() < Until;)
    Got += Client.Read(50);
  const std::vector<TRawAnswer> Answers = ParseAnswers(Got, Rest);
  ASSERT_EQ(Answers.size(), 2u);
  EXPECT_EQ(Answers[0].Status, 200);
  EXPECT_EQ(Answers[1].Status, 200);
  EXPECT_EQ(Work.Stopped, 0);
}

// One request runs (held by the single worker, or by a cap of one): another waits 1 s at
// most, is answered 503 without running, and frees nothing the running one holds.
TEST(MhdScheduler, ARequestWaitsForAWorkerABoundedTime) {
  const struct {
    const char* Why;
    std::uint32_t Workers;
    std::uint32_t MaxRunning;
  } Cases[] = {{"one worker", 1, 0}, {"a cap of one", 4, 1}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    TWork Work;
    TLoopbackHost Loopback;
    Loopback.Host.SetThreadPoolSize(Case.Workers);
    Loopback.Host.SetMaxWorkerThreads(Case.Workers);
    Loopback.Host.SetMaxRunningRequests(Case.MaxRunning);
    Loopback.Host.SetRequestQueueTimeoutSeconds(1);
    Work.Install(Loopback);
    Loopback.Start();
    TRawClient Busy(Loopback.Host.Port());
    Busy.Send(Get("/gate"));
    ASSERT_TRUE(WaitUntil([&] { return Work.Running == 1; }));
    TRawClient Waiting(Loopback.Host.Port());
    const auto Sent = TClock::now();
    Waiting.Send(Get("/hello"));
    const TRawAnswer Refused = ReadAnswer(Waiting, 3000ms);
    const auto Waited = TClock::now() - Sent;
    EXPECT_EQ(Refused.Status, 503);
    EXPECT_EQ(RetryAfter(Refused), "1");
    EXPECT_GE(Waited, 900ms);
    EXPECT_LT(Waited, 2500ms);
    EXPECT_EQ(Work.Hellos, 0);
    (void)Waiting.Read(1000);
    EXPECT_TRUE(Waiting.Closed());
    TRawClient Later(Loopback.Host.Port());
    Later.Send(Get("/hello"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Work.Hellos, 0) << "an expired request gave up a slot it did not hold";
    Work.OpenGate();
    EXPECT_EQ(ReadAnswer(Busy, 2000ms).Status, 200);
    EXPECT_EQ(ReadAnswer(Later, 2000ms).Status, 200);
  }
}

// 127.0.0.2 keeps ten requests going; it holds two workers at most, the rest of its
// requests wait without one, and other addresses are served at once.
TEST(MhdScheduler, OneAddressCannotStarveAnother) {
  TWork Work;
  TLoopbackHost Loopback;
  Loopback.Host.SetThreadPoolSize(2);
  Loopback.Host.SetMaxWorkerThreads(4);
  Loopback.Host.SetMaxRunningRequestsPerAddress(2);
  Work.Install(Loopback);
  Loopback.Start();
  std::vector<std::unique_ptr<TRawClient>> Greedy;
  const auto AddGreedy = [&](int Count) {
    for (int I = 0; I < Count; ++I) {
      Greedy.push_back(std::make_unique<TRawClient>(Loopback.Host.Port(), "127.0.0.2"));
      Greedy.back()->Send(Get("/gate"));
    }
  };
  AddGreedy(2);
  ASSERT_TRUE(WaitUntil([&] { return Work.Running == 2; }));
  AddGreedy(8);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Work.Started, 2) << "one address ran past its share";

  TRawClient Other(Loopback.Host.Port(), "127.0.0.3");
  const auto Sent = TClock::now();
  Other.Send(Get("/hello"));
  EXPECT_EQ(ReadAnswer(Other, 2000ms).Status, 200);
  EXPECT_LT(TClock::now() - Sent, 2s);
  TRawClient OtherSlow(Loopback.Host.Port(), "127.0.0.4");
  OtherSlow.Send(Get("/gate"));
  EXPECT_TRUE(WaitUntil([&] { return Work.Running == 3; })) << "another address gets its own share";

  // Two clients of waiting requests leave: those never run; the rest run in turn.
  Greedy.pop_back();
  Greedy.pop_back();
  std::this_thread::sleep_for(200ms);
  Work.OpenGate();
  for (const auto& Client : Greedy) EXPECT_EQ(ReadAnswer(*Client, 5000ms).Status, 200);
  EXPECT_EQ(ReadAnswer(OtherSlow, 2000ms).Status, 200);
  EXPECT_EQ(Work.Started, 9);
  EXPECT_EQ(Work.MostRunning, 3);
}

// With one request running at a time, 127.0.0.2 queues two more, then 127.0.0.3 asks
// once: the new address starts next, ahead of the busy one's waiting requests.
TEST(MhdScheduler, ANewAddressStartsAheadOfABusyOnesQueue) {
  TWork Work;
  TLoopbackHost Loopback;
  Loopback.Host.SetMaxRunningRequests(1);
  Work.Install(Loopback);
  Loopback.Start();
  std::vector<std::unique_ptr<TRawClient>> Clients;
  const auto Ask = [&](const char* From, const std::string& Tag) {
    Clients.push_back(std::make_unique<TRawClient>(Loopback.Host.Port(), From));
    Clients.back()->Send(Get("/gate?" + Tag));
  };
  Ask("127.0.0.2", "A1");
  ASSERT_TRUE(WaitUntil([&] { return Work.Running == 1; }));
  Ask("127.0.0.2", "A2");
  std::this_thread::sleep_for(200ms);  // A2 is the older: two connections arrive in no set order
  Ask("127.0.0.2", "A3");
  std::this_thread::sleep_for(200ms);
  Ask("127.0.0.3", "B");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Work.Started, 1) << "more ran than the cap";
  Work.OpenGate();
  for (const auto& Client : Clients) EXPECT_EQ(ReadAnswer(*Client, 5000ms).Status, 200);
  EXPECT_EQ(Work.Tags(), (std::vector<std::string>{"A1", "B", "A2", "A3"}));
  EXPECT_EQ(Work.MostRunning, 1);
}

// A capped host's waiter whose client hangs up is dropped without running, and gives back
// no slot: the next request still waits for the running one.
TEST(MhdScheduler, AWaiterThatLeavesFreesNoSlot) {
  TWork Work;
  TLoopbackHost Loopback;
  Loopback.Host.SetMaxRunningRequests(1);
  Work.Install(Loopback);
  Loopback.Start();
  TRawClient Running(Loopback.Host.Port(), "127.0.0.2");
  Running.Send(Get("/gate?Running"));
  ASSERT_TRUE(WaitUntil([&] { return Work.Running == 1; }));
  {
    TRawClient Leaving(Loopback.Host.Port(), "127.0.0.3");
    Leaving.Send(Get("/gate?Leaving"));
    std::this_thread::sleep_for(200ms);
  }
  std::this_thread::sleep_for(200ms);
  TRawClient Next(Loopback.Host.Port(), "127.0.0.4");
  Next.Send(Get("/gate?Next"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Work.Started, 1) << "the waiter that left freed a slot";
  Work.OpenGate();
  EXPECT_EQ(ReadAnswer(Running, 2000ms).Status, 200);
  EXPECT_EQ(ReadAnswer(Next, 2000ms).Status, 200);
  EXPECT_EQ(Work.Tags(), (std::vector<std::string>{"Running", "Next"}));
  EXPECT_EQ(Work.MostRunning, 1);
}

// Stop with long work running and requests waiting: it returns within 5 s, the waiting
// requests are answered 503, and the running ones saw their stop token.
TEST(MhdScheduler, StopEndsRunningWorkAndAnswersWhatWaits) {
  const struct {
    const char* Why;
    std::uint32_t Workers;
    std::uint32_t MaxRunning;
  } Cases[] = {{"waiting for a worker", 2, 0}, {"waiting under the cap", 8, 2}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    TWork Work;
    TLoopbackHost Loopback;
    Loopback.Host.SetThreadPoolSize(2);
    Loopback.Host.SetMaxWorkerThreads(Case.Workers);
    Loopback.Host.SetMaxRunningRequests(Case.MaxRunning);
    Loopback.Host.SetMaxRunningRequestsPerAddress(0);
    Work.Install(Loopback);
    Loopback.Start();
    std::vector<std::unique_ptr<TRawClient>> Running;
    for (int I = 0; I < 2; ++I) {
      Running.push_back(std::make_unique<TRawClient>(Loopback.Host.Port()));
      Running.back()->Send(Get("/heavy?1000"));  // 20 s of work
    }
    ASSERT_TRUE(WaitUntil([&] { return Work.Started == 2; }));
    std::vector<std::unique_ptr<TRawClient>> Waiting;
    for (int I = 0; I < 3; ++I) {
      Waiting.push_back(std::make_unique<TRawClient>(Loopback.Host.Port()));
      Waiting.back()->Send(Get("/hello"));
    }
    std::this_thread::sleep_for(100ms);
    const auto Stopping = TClock::now();
    Loopback.Host.Stop();
    EXPECT_LT(TClock::now() - Stopping, 5s);
    EXPECT_EQ(Work.Stopped, 2);
    EXPECT_EQ(Work.Hellos, 0);
    for (const auto& Client : Waiting) {
      const TRawAnswer Answer = ReadAnswer(*Client, 1000ms);
      EXPECT_EQ(Answer.Status, 503);
      EXPECT_EQ(RetryAfter(Answer), "1");
    }
    for (const auto& Client : Running) EXPECT_EQ(ReadAnswer(*Client, 1000ms).Status, 503);
  }
}

}  // namespace
}  // namespace Tavik
