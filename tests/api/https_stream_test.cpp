// The transport's streamed bodies and answers over loopback TLS.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "api/answers.hpp"
#include "api/api_fixture.hpp"
#include "api/test_client.hpp"
#include "api/url.hpp"
#include "base/strings.hpp"

namespace vantiro::apitest {
namespace {

using testclient::Request;
using testclient::TLSClient;

// The tests take this as the most a sink is handed in one call, and they size bodies as a few of
// these plus some odd bytes so that a body needs several calls and ends on a short one.
constexpr std::size_t Piece = 256 * 1024;

// The I / 251 term shifts each run of 251 bytes by one, so index 0 gives 0 and index 251 gives 1.
// The sequence repeats only after 251 * 251 = 63001 bytes, and Piece is no multiple of that, so a
// lost or swapped full piece shows up in a comparison.
char patternByte(std::size_t I) { return static_cast<char>((I * 7 + I / 251) % 251); }

std::string pattern(std::size_t N) {
  std::string S(N, '\0');
  for (std::size_t I = 0; I < N; ++I) S[I] = patternByte(I);
  return S;
}

// What the handler side saw, shared with the test thread.
struct Seen {
  // Guards every field below. The handler, the sink or source and the test thread all touch them,
  // so tests lock it even for their final checks.
  std::mutex Mu;
  std::condition_variable Cv;
  std::thread::id IoThread;
  std::vector<std::string> Calls;
  std::vector<std::size_t> Pieces;
  std::string Bytes;
  // Latches to false on the first noted call made on IoThread and is not set back, so one check at
  // the end covers all calls so far.
  bool OffIoThread = true;
  std::optional<BodyEnd> End;
  std::optional<bool> Finished;
  std::uint64_t LastSent = 0;

  // Takes Mu itself, and std::mutex is not recursive, so callers must call this before they take
  // the lock.
  void note(const std::string& Call) {
    std::lock_guard<std::mutex> L(Mu);
    Calls.push_back(Call);
    if (std::this_thread::get_id() == IoThread) OffIoThread = false;
    Cv.notify_all();
  }
  template <class Pred>
  bool waitFor(Pred P) {
    // P runs with Mu held, so it must read the fields without locking. The lock is gone on return,
    // and callers take it again to look further. A condition still unmet after 5 seconds gives
    // false instead of a hang.
    std::unique_lock<std::mutex> L(Mu);
    return Cv.wait_for(L, 5s, P);
  }
};

class RecordingSink : public BodySink {
 public:
  RecordingSink(std::shared_ptr<Seen> S, bool RefuseOpen, std::size_t RefuseAfter)
      : S_(std::move(S)), RefuseOpen_(RefuseOpen), RefuseAfter_(RefuseAfter) {}
  std::optional<HttpAnswer> open(HttpRequest&) override {
    S_->note("open");
    if (RefuseOpen_) return errorAnswer(507, "refused at open");
    return std::nullopt;
  }
  std::optional<HttpAnswer> piece(std::span<const char> B) override {
    S_->note("piece");
    std::lock_guard<std::mutex> L(S_->Mu);
    S_->Pieces.push_back(B.size());
    S_->Bytes.append(B.data(), B.size());
    // The piece that crosses the mark is recorded before it is refused, and a total equal to the
    // mark still passes. Bytes lives in Seen, so the count includes earlier requests unless a test
    // clears it.
    if (S_->Bytes.size() > RefuseAfter_) return errorAnswer(422, "refused in a piece");
    return std::nullopt;
  }
  HttpAnswer finish(BodyEnd How) override {
    S_->note("finish");
    std::lock_guard<std::mutex> L(S_->Mu);
    S_->End = How;
    // The notify inside note came before End was set, so a test waiting on End needs this second
    // one.
    S_->Cv.notify_all();
    if (How == BodyEnd::TooLarge) return errorAnswer(413, "sink says too large");
    HttpAnswer A;
    // The count covers everything in Bytes, not just this request, which is why an empty body can
    // be answered with a number above zero.
    A.Body = std::to_string(S_->Bytes.size());
    return A;
  }

 private:
  std::shared_ptr<Seen> S_;
  bool RefuseOpen_;
  std::size_t RefuseAfter_;
};

class PatternSource : public AnswerSource {
 public:
  PatternSource(std::shared_ptr<Seen> S, std::size_t Total, std::size_t FailAt) : S_(std::move(S)), Total_(Total), FailAt_(FailAt) {}
  Result<std::size_t> read(std::span<char> Buf) override {
    S_->note("read");
    // Checked only as a read begins, so a read that starts below FailAt_ may run past it. The
    // default of SIZE_MAX means no failure.
    if (Pos_ >= FailAt_) return fail("disk gone");
    // Pos_ does not pass Total_, so the subtraction cannot wrap. Once they are equal, the read
    // succeeds with 0 bytes.
    std::size_t N = std::min(Buf.size(), Total_ - Pos_);
    for (std::size_t I = 0; I < N; ++I) Buf[I] = patternByte(Pos_ + I);
    Pos_ += N;
    return N;
  }
  void sent(std::uint64_t Total) override {
    std::lock_guard<std::mutex> L(S_->Mu);
    // Total is a running sum, so the last value kept is the whole amount sent.
    S_->LastSent = Total;
  }
  void finished(bool Complete) override {
    S_->note("finished");
    std::lock_guard<std::mutex> L(S_->Mu);
    S_->Finished = Complete;
    S_->Cv.notify_all();
  }

 private:
  std::shared_ptr<Seen> S_;
  std::size_t Total_, FailAt_, Pos_ = 0;
};

class HttpsStreamTest : public ApiTest {
 protected:
  // /up?limit=N[&refuse=open|K] streams the body; /down?size=N[&fail=K] streams an answer.
  void serve() {
    S = std::make_shared<Seen>();
    Runtime = std::make_unique<IoRuntime>();
    // The handler holds its own reference and passes it on to each sink and source, so the record
    // lives as long as any of them.
    auto Sn = S;
    HttpHandler H = [Sn](const HttpRequest& R) -> Dispatch {
      {
        std::lock_guard<std::mutex> L(Sn->Mu);
        // Stored before a sink or source exists, so note has a thread to compare with from its
        // first call.
        Sn->IoThread = std::this_thread::get_id();
      }
      // A missing or non-numeric value gives Def. With refuse=open the number therefore falls back
      // to SIZE_MAX, and only the refusal at open applies.
      auto Num = [&](const char* K, std::size_t Def) {
        auto V = queryValue(R.Query, K);
        auto N = V ? parseInt(*V) : std::nullopt;
        return N ? static_cast<std::size_t>(*N) : Def;
      };
      if (R.Path == "/up") {
        bool RefuseOpen = queryValue(R.Query, "refuse") == "open";
        return Dispatch::streamBody(std::make_shared<RecordingSink>(Sn, RefuseOpen, Num("refuse", SIZE_MAX)),
                                    Num("limit", 16 << 20));
      }
      std::size_t Size = Num("size", 0), FailAt = Num("fail", SIZE_MAX);
      // Size and FailAt are captured by value because the work may run after this handler has
      // returned and its locals are gone.
      return Dispatch::work([Sn, Size, FailAt](HttpRequest&) {
        HttpAnswer A;
        // The full Size is declared even when the source will fail early, which lets the client
        // notice a short body.
        A.Headers = {{"Content-Type", "application/octet-stream"}, {"Content-Length", std::to_string(Size)}};
        A.Source = std::make_shared<PatternSource>(Sn, Size, FailAt);
        return A;
      });
    };
    // Port 0 lets the system pick a free port; the real address is read back from the listener
    // below.
    auto L = HttpsListener::listen(*Runtime, "127.0.0.1:0", H, shortOptions());
    ASSERT_TRUE(L.has_value()) << L.error().Message;
    Listener = *L;
    Addr = Listener->localAddress();
    // Runs on its own thread so the test can act as the client. The future is kept because
    // destroying one from std::async waits for its task to end.
    Served = std::async(std::launch::async, [L = Listener, this] { return L->serve(CertPath, KeyPath); });
  }
  std::shared_ptr<Seen> S;
};

TEST_F(HttpsStreamTest, BodyReachesTheSinkInPiecesOffTheIoThread) {
  serve();
  TLSClient C;
  ASSERT_TRUE(C.connect(Addr).has_value());
  // 786437 bytes, so at least four pieces when none may exceed Piece.
  std::string Body = pattern(3 * Piece + 5);
  auto A = C.request({"POST", "/up", {}, Body});
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Status, 200);
  EXPECT_EQ(A->Body, std::to_string(Body.size()));
  {
    std::lock_guard<std::mutex> L(S->Mu);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both large bodies.
    EXPECT_TRUE(S->Bytes == Body);
    EXPECT_EQ(S->End, BodyEnd::Complete);
    EXPECT_TRUE(S->OffIoThread);
    for (auto N : S->Pieces) EXPECT_LE(N, Piece);
    EXPECT_EQ(S->Calls.front(), "open");
    EXPECT_EQ(S->Calls.back(), "finish");
    // Cleared so that the next answer counts only the chunked body.
    S->Bytes.clear();
    S->Calls.clear();
  }

  // Same connection: a chunked body, then an empty one.
  std::string Chunk = pattern(100000);
  // 186a0 is hex for 100000, so the two chunks add up to the 200000 expected below.
  ASSERT_TRUE(C.writeRaw("POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n186a0\r\n" + Chunk +
                         "\r\n186a0\r\n" + Chunk + "\r\n0\r\n\r\n")
                  .has_value());
  A = C.readAnswer();
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Body, "200000");
  A = C.request({"POST", "/up", {}, ""});
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Body, "200000");  // nothing added
  std::lock_guard<std::mutex> L(S->Mu);
  EXPECT_EQ(S->Calls.back(), "finish");
  // With finish directly after open, the empty body produced no piece call at all.
  EXPECT_EQ(S->Calls[S->Calls.size() - 2], "open");
}

// A body of known length is read without the parser: after the interim
// answer to Expect, and with the next request right behind it.
TEST_F(HttpsStreamTest, KnownLengthBodyAfterContinueWithARequestBehindIt) {
  serve();
  TLSClient C;
  ASSERT_TRUE(C.connect(Addr).has_value());
  std::string Body = pattern(2 * Piece + 11);
  // Only the head is sent; the body waits until the interim answer has been read.
  ASSERT_TRUE(C.writeRaw("POST /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                         std::to_string(Body.size()) + "\r\n\r\n")
                  .has_value());
  auto A = C.readAnswer();
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Status, 100);
  // Body and next request go out in one write, so the server must stop at exactly Content-Length
  // bytes and keep the rest as a new request.
  ASSERT_TRUE(C.writeRaw(Body + "GET /down?size=5 HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  A = C.readAnswer();
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Status, 200);
  EXPECT_EQ(A->Body, std::to_string(Body.size()));
  A = C.readAnswer();
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Body, pattern(5));
  std::lock_guard<std::mutex> L(S->Mu);
  EXPECT_TRUE(S->Bytes == Body);
  EXPECT_EQ(S->End, BodyEnd::Complete);
}

TEST_F(HttpsStreamTest, LimitsAndRefusals) {
  serve();
  // Declared above the limit: refused before the sink opens.
  TLSClient Big;
  ASSERT_TRUE(Big.connect(Addr).has_value());
  // One byte over the limit, and no body follows, so the answer has to come from the head alone.
  ASSERT_TRUE(Big.writeRaw("POST /up?limit=1000 HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n").has_value());
  auto A = Big.readAnswer();
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Status, 413);
  EXPECT_EQ(A->Body, "request body too large\n");
  {
    std::lock_guard<std::mutex> L(S->Mu);
    EXPECT_TRUE(S->Calls.empty());
  }

  // Chunked past the limit: the sink hears TooLarge and answers.
  TLSClient C;
  ASSERT_TRUE(C.connect(Addr).has_value());
  // The first chunk of 100000 fits under 150000 and the second crosses it, so the excess is found
  // only while reading.
  dropResult(
      C.writeRaw("POST /up?limit=150000 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n186a0\r\n" +
                 pattern(100000) + "\r\n186a0\r\n" + pattern(100000) + "\r\n0\r\n\r\n"),
      "the server may close before it has all of it");
  A = C.readAnswer();
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Status, 413);
  EXPECT_EQ(A->Body, "sink says too large\n");
  EXPECT_TRUE(C.waitClosed(3s));
  {
    std::lock_guard<std::mutex> L(S->Mu);
    EXPECT_EQ(S->End, BodyEnd::TooLarge);
    EXPECT_LE(S->Bytes.size(), 150000u);
  }

  struct Case {
    const char* Target;
    int Status;
    std::size_t Send;  // only a part: a refusal may close before a whole body is sent
  } Cases[] = {{"/up?refuse=open", 507, 0}, {"/up?refuse=10", 422, Piece + 100}};
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Target);
    TLSClient D;
    ASSERT_TRUE(D.connect(Addr).has_value());
    // At most 262244 of the declared 1000000 bytes are sent, so a server that waited for the full
    // body would not answer.
    ASSERT_TRUE(D.writeRaw(std::string("POST ") + K.Target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" +
                           pattern(K.Send))
                    .has_value());
    auto B = D.readAnswer();
    ASSERT_TRUE(B.has_value()) << B.error().Message;
    EXPECT_EQ(B->Status, K.Status);
    EXPECT_TRUE(D.waitClosed(3s));  // the rest of the body was not read
  }
}

// A chunked body that breaks its framing: the sink ends as failed and the
// client gets one answer, the refusal, then the end of the connection.
TEST_F(HttpsStreamTest, BadlyFramedBodyGetsOneAnswerAndTheConnectionCloses) {
  serve();
  // The first body fails at its first size line. The second takes abc as its 3 bytes and then
  // meets def where the line end belongs. The third delivers 3e8, or 1000, good bytes before a bad
  // size.
  struct Case {
    const char* Name;
    std::string Body;
  } Cases[] = {
      {"size line not hex", "zz\r\nabc\r\n0\r\n\r\n"},
      {"data longer than its size", "3\r\nabcdef\r\n0\r\n\r\n"},
      {"after a whole chunk", "3e8\r\n" + pattern(1000) + "\r\n-1\r\n\r\n"},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    {
      std::lock_guard<std::mutex> L(S->Mu);
      // All cases share one Seen, so an End left from the previous case would satisfy the wait
      // below at once.
      S->End.reset();
    }
    TLSClient C;
    ASSERT_TRUE(C.connect(Addr).has_value());
    ASSERT_TRUE(C.writeRaw("POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + K.Body).has_value());
    auto Got = C.readRaw(SIZE_MAX, 3s);  // all that comes until the server closes
    ASSERT_TRUE(Got.has_value()) << Got.error().Message;
    EXPECT_TRUE(startsWith(*Got, "HTTP/1.1 400 ")) << *Got;
    EXPECT_TRUE(endsWith(*Got, "\r\n\r\nbad request\n")) << *Got;
    // The search starts at 1 to skip the status line at 0; a further match would be a second
    // answer.
    EXPECT_EQ(Got->find("HTTP/1.1", 1), std::string::npos) << *Got;
    EXPECT_TRUE(C.waitClosed(1s));
    ASSERT_TRUE(S->waitFor([&] { return S->End.has_value(); }));
    std::lock_guard<std::mutex> L(S->Mu);
    EXPECT_EQ(S->End, BodyEnd::Failed);
  }
}

TEST_F(HttpsStreamTest, SinkFinishesWhenTheClientLeavesMidBody) {
  serve();
  {
    TLSClient C;
    ASSERT_TRUE(C.connect(Addr).has_value());
    ASSERT_TRUE(C.writeRaw("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" + pattern(300000)).has_value());
    // Leaving only after some bytes have arrived makes sure the sink is open and in mid-body. The
    // end of this scope destroys the client with 700000 bytes still unsent.
    ASSERT_TRUE(S->waitFor([&] { return S->Bytes.size() > 0; }));
  }
  ASSERT_TRUE(S->waitFor([&] { return S->End.has_value(); }));
  std::lock_guard<std::mutex> L(S->Mu);
  EXPECT_EQ(S->End, BodyEnd::Failed);
}

TEST_F(HttpsStreamTest, AnswerIsStreamedFromTheSource) {
  serve();
  TLSClient C;
  ASSERT_TRUE(C.connect(Addr).has_value());
  std::size_t Size = 3 * Piece + 3;
  auto A = C.request({"GET", "/down?size=" + std::to_string(Size)});
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Status, 200);
  EXPECT_EQ(A->header("Content-Length"), std::to_string(Size));
  EXPECT_TRUE(A->Body == pattern(Size));
  // The client can have the whole body before the source is told it is finished, so this has to be
  // waited for.
  ASSERT_TRUE(S->waitFor([&] { return S->Finished.has_value(); }));
  {
    std::lock_guard<std::mutex> L(S->Mu);
    EXPECT_EQ(S->Finished, true);
    EXPECT_EQ(S->LastSent, Size);
    EXPECT_TRUE(S->OffIoThread);
    // Reset so that the last wait sees the empty answer finish, not this one.
    S->Finished.reset();
  }
  // Kept alive: an empty one on the same connection.
  A = C.request({"GET", "/down?size=0"});
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Body, "");
  ASSERT_TRUE(S->waitFor([&] { return S->Finished.has_value(); }));
}

TEST_F(HttpsStreamTest, FailingSourceLeavesAShortBodyAndClosesTheConnection) {
  serve();
  TLSClient C;
  ASSERT_TRUE(C.connect(Addr).has_value());
  auto A = C.request({"GET", "/down?size=" + std::to_string(4 * Piece) + "&fail=" + std::to_string(Piece)});
  EXPECT_FALSE(A.has_value());  // fewer bytes than Content-Length
  ASSERT_TRUE(S->waitFor([&] { return S->Finished.has_value(); }));
  std::lock_guard<std::mutex> L(S->Mu);
  EXPECT_EQ(S->Finished, false);
  // Holds only if reads land exactly on Piece, since the source checks for failure as a read
  // begins. The read starting at 262144 fails, leaving a quarter of the declared length sent.
  EXPECT_EQ(S->LastSent, Piece);
}

}  // namespace
}  // namespace vantiro::apitest
