// Verdicts on request: people mention the operator's key in a reply to a
// note, or in a note that quotes one (request.h), and get the verdict as a
// reply signed with the operator's key.
//
// Take runs on the watch loop's thread for every note that tags the key. It
// parses the request and applies the limits at once (answer_limits.h), so a
// flood of requests costs a parse and a counter each and never a queue
// entry; only requests within the limits go on, to the answerer's own
// thread. There the asked-about note is fetched from the watch relays and the
// request's hints (fetch_note.h), checked, judged with the service's judge
// (one judgement per note for `cacheFor`, however many ask) and answered: a
// kind-1 reply threaded per NIP-10, carrying the verdict text with the
// executable's citation, or a short answer when the note is not found, not a
// text note or too short to judge. The answer goes to the watch relays and
// the asker's write relays, through the broadcaster's connection budget.
// The service never answers about its own verdicts or the operator's notes,
// nor requests by the operator's key.
//
// Thread safety: Take may be called from any thread; the rest runs on the
// answerer's thread. The destructor ends every fetch and joins the thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/run_signal.h"
#include "grammar/verdict.h"
#include "nostr/event.h"
#include "nostr/identity.h"
#include "service/answer/answer_limits.h"
#include "service/answer/fetch_note.h"
#include "service/answer/request.h"
#include "service/metrics/service_counters.h"
#include "service/pool/relay_history.h"

namespace quorvel::service {

inline constexpr int64_t kDefaultAnswerRate = 20;

struct AnswerOptions {
  std::shared_ptr<const nostr::Identity> key;  // the operator's
  std::vector<std::string> watchRelays;
  AnswerRates rates;
  int64_t minContent = 50;  // shorter notes get the "too short" answer
  FetchOptions fetch;  // its address rule is set from allowPrivate
  // -allow-private-relays: hints and the asker's relays may be on any
  // address; off, they follow the pool's URL and address rules.
  bool allowPrivate = false;
  // At most this many hints per request, and relays of the asker's list.
  size_t maxHints = 3, maxAskerRelays = 10;
  std::chrono::steady_clock::duration cacheFor = std::chrono::minutes(10);
  size_t cacheCapacity = 256;
  ServiceCounters* counters = nullptr;
  // The service's judge and the verdict text it publishes.
  std::function<grammar::Verdict(std::stop_token, std::string_view)> judge;
  std::function<std::string(const grammar::Verdict&)> verdictText;
  // Publishes a signed answer to the request `requestID` to `targets`.
  std::function<void(std::shared_ptr<const nostr::Event>, std::vector<PublishTarget>, const std::string& requestID)>
      publish;
  // The clock of the limits and the cache. Default: steady_clock.
  std::function<std::chrono::steady_clock::time_point()> now;
};

class Answerer {
 public:
  // Fails with "start answer thread: <reason>" when its thread cannot start.
  static base::Result<std::unique_ptr<Answerer>> Start(const base::RunSignal& signal, AnswerOptions options);
  ~Answerer();
  Answerer(const Answerer&) = delete;
  Answerer& operator=(const Answerer&) = delete;

  // A note that tags the operator's key, first delivered by `seenOn`.
  void Take(const std::shared_ptr<const nostr::Event>& note, const std::string& seenOn);

  Answerer(const base::RunSignal& signal, AnswerOptions options);

 private:
  struct Cached {
    std::string content;
    std::string label;  // for the log line
    std::chrono::steady_clock::time_point expires;
  };
  boost::asio::awaitable<void> answer(Request request, std::string seenOn);
  const Cached* cached(const std::string& noteID);
  void remember(const std::string& noteID, Cached entry);
  void send(const Request& request, const std::string& seenOn, const std::string& content,
            const std::vector<std::string>& askerRelays);

  const AnswerOptions options_;
  AnswerLimits limits_;
  base::RunSignal closing_;
  base::RunSignal::Registration runLink_;
  // On the answerer's thread only.
  std::unordered_map<std::string, Cached> cache_;
  std::deque<std::string> cacheOrder_;
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning_;
  std::thread thread_;
};

}  // namespace quorvel::service
