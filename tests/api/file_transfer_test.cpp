#include "api/file_transfer.hpp"

#include <gtest/gtest.h>

namespace vantiro {
namespace {

using namespace std::chrono_literals;

// Directories and a drive or share prefix go first, then blanks at the ends, and forbidden
// characters left inside become "_". So "x:y:z" loses "x:" as a drive and its second colon turns
// into "_", giving "y_z". Blank and dot names give an empty result, while a bare root, drive or
// share gives "_".
TEST(SafeFileName, ReducesClientNamesToPlainFileNames) {
  struct Case {
    // The name with a NUL inside needs its explicit length, or the string would end at "a". One
    // literal is split before "b" because a hex escape takes in every hex digit that follows it.
    std::string In, Want;
  } Cases[] = {
      {"  ../../Windows/win.ini ", "win.ini"},
      {"a<b>.txt", "a_b_.txt"},
      {"..", ""},
      {".", ""},
      {"", ""},
      {" \t ", ""},
      {"C:", "_"},
      {"/", "_"},
      {"///", "_"},
      {"c:report.pdf", "report.pdf"},
      {"C:\\Users\\x\\Desktop\\", "Desktop"},
      {"dir\\sub/name.txt", "name.txt"},
      {"a/..", ""},
      {"\\\\server\\share", "_"},
      {"\\\\server\\share\\f.txt", "f.txt"},
      {"//server/share/f.txt", "f.txt"},
      {"\\\\server", "server"},
      {"x:y:z", "y_z"},
      {"q\"|?*.txt", "q____.txt"},
      {std::string("a\0b", 3), "a_b"},
      {"tab\there", "tab_here"},
      {"del\x7f", "del_"},
      {"c1\xC2\x85z", "c1_z"},             // U+0085 inside, not at an end
      {"\xC2\xA0name\xE3\x80\x80", "name"},  // Unicode blanks trimmed
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
      {"bad\xFFx", "bad\xEF\xBF\xBDx"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three bad bytes
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong '/'
      {"CON", "CON"},  // device names are the handlers' concern
      {"\xE2\x80\xAEgnp.exe", "_gnp.exe"},  // U+202E would show it as "exe.png"
      {"a\xE2\x81\xA6" "b\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C.txt", "a_b___.txt"},  // isolates, RLM, ALM
      {"zero\xE2\x80\x8Bwidth\xEF\xBB\xBF\xE2\x80\xA8", "zero_width_"},  // U+2028 is a blank at the end
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9.jpg",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9.jpg"},  // the emoji joiner stays
      // Both ends of both control ranges, and their neighbours that stay.
      {"a\x01z", "a_z"},
      {"a\x1Fz", "a_z"},
      {"a z", "a z"},
      {"a~z", "a~z"},
      {"a\xC2\x80z", "a_z"},
      {"a\xC2\x9Fz", "a_z"},
      {"a\xC2\xA0z", "a\xC2\xA0z"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(safeFileName(C.In), C.Want);
  }
}

// A name that is only read keeps its format characters, so that a Desktop
// file with one in its name is found by the name the list shows; every
// other rule is the writing one.
TEST(SafeFileName, ANameToReadKeepsFormatCharacters) {
  struct Case {
    std::string In, Read, Write;
  } Cases[] = {
      {"a\xE2\x80\x8E" "b.txt", "a\xE2\x80\x8E" "b.txt", "a_b.txt"},  // U+200E
      {"\xE2\x80\xAEgnp.exe", "\xE2\x80\xAEgnp.exe", "_gnp.exe"},
      {"zero\xE2\x80\x8Bwidth\xEF\xBB\xBF", "zero\xE2\x80\x8Bwidth\xEF\xBB\xBF", "zero_width_"},
      {"../\xE2\x80\x8F/x.txt", "x.txt", "x.txt"},
      {"c:\xE2\x80\x8E", "\xE2\x80\x8E", "_"},
      {"tab\there", "tab_here", "tab_here"},
      {"a<b>.txt", "a_b_.txt", "a_b_.txt"},
      {"bad\xFFx", "bad\xEF\xBF\xBDx", "bad\xEF\xBF\xBDx"},
      {"..", "", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(desktopEntryName(C.In), C.Read);
    EXPECT_EQ(safeFileName(C.In), C.Write);
  }
}

TEST(TransferProgress, SpeedAndEtaOnlyAfterAFifthOfASecond) {
  auto T0 = TransferClock::time_point{} + 100s;
  TransferProgress P;
  P.Active = true;
  P.Total = 1000;
  P.Done = 250;
  P.Started = T0;
  // With 250 of 1000 bytes done after 0.5 s the speed is 500 B/s, and the remaining 750 bytes take
  // 1.5 s, cut to 1. A speed that rounds down to 0 gives an ETA of 0, so nothing is divided by it.
  // Each case copies P, and the lambdas change one field of their copy.
  struct Case {
    const char* What;
    TransferProgress P;
    TransferClock::duration After;
    std::int64_t Speed, Eta;
  } Cases[] = {
      {"0.1 s in", P, 100ms, 0, 0},
      {"exactly 0.2 s", P, 200ms, 0, 0},
      {"after 0.5 s", P, 500ms, 500, 1},
      {"after 2 s", P, 2s, 125, 6},
      {"slower than 1 B/s", [&] { auto Q = P; Q.Done = 1; return Q; }(), 10s, 0, 0},
      {"nothing moved", [&] { auto Q = P; Q.Done = 0; return Q; }(), 5s, 0, 0},
      {"no total", [&] { auto Q = P; Q.Total = -1; return Q; }(), 5s, 0, 0},
      {"inactive", [&] { auto Q = P; Q.Active = false; return Q; }(), 5s, 0, 0},
      {"no start", [&] { auto Q = P; Q.Started.reset(); return Q; }(), 5s, 0, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    auto Got = withTransferSpeed(C.P, T0 + C.After);
    EXPECT_EQ(Got.SpeedBps, C.Speed);
    EXPECT_EQ(Got.EtaSec, C.Eta);
  }
}

TEST(TransferProgress, JsonKeepsFieldOrder) {
  TransferProgress P;
  // The text is compared whole, so renaming or reordering a field fails here even where a JSON
  // parser would see no difference.
  EXPECT_EQ(transferProgressJson(P),
            R"({"active":false,"name":"","direction":"","done":0,"total":0,"speed_bps":0,"eta_sec":0})");
  P.Active = true;
  P.Name = "a.txt";
  P.Direction = "upload";
  P.Total = -1;
  EXPECT_EQ(
      transferProgressJson(P),
      R"({"active":true,"name":"a.txt","direction":"upload","done":0,"total":-1,"speed_bps":0,"eta_sec":0})");
}

TEST(TransferProgress, TooltipSuffixShowsDirectionAndPercent) {
  TransferProgress P;
  EXPECT_EQ(transferTooltipSuffix(P), "");
  P.Active = true;
  P.Direction = "upload";
  P.Done = 42;
  P.Total = 100;
  EXPECT_EQ(transferTooltipSuffix(P), " \xC2\xB7 file upload 42%");
  P.Direction = "download";
  // Done is still 42, but without a known total there is no percentage to work out, and 0% is
  // shown.
  P.Total = -1;
  EXPECT_EQ(transferTooltipSuffix(P), " \xC2\xB7 file download 0%");
  P.Total = 3;
  // Two of three is 66.67 percent; the fraction is cut off, not rounded up.
  P.Done = 2;
  EXPECT_EQ(transferTooltipSuffix(P), " \xC2\xB7 file download 66%");
}

TEST(TransferState, RecordIsReplacedUpdatedAndCleared) {
  auto Now = TransferClock::time_point{} + 50s;
  // The clock reads Now by reference, so advancing the variable moves the state's time without
  // waiting.
  TransferState S([&] { return Now; });
  EXPECT_FALSE(S.currentTransfer().Active);
  EXPECT_EQ(S.transferTooltipSuffix(), "");

  TransferProgress P;
  P.Active = true;
  P.Name = "f.bin";
  P.Direction = "upload";
  P.Total = -1;
  P.Started = Now;
  S.setTransfer(P);
  S.updateDone(300);  // no declared length: the total follows
  Now += 1s;
  // One second after the start, 300 bytes make 300 B/s. The total has grown to match them, so
  // nothing remains and the tooltip reads 100%.
  auto C = S.currentTransfer();
  EXPECT_EQ(C.Done, 300);
  EXPECT_EQ(C.Total, 300);
  EXPECT_EQ(C.SpeedBps, 300);
  EXPECT_EQ(C.EtaSec, 0);
  EXPECT_EQ(S.transferTooltipSuffix(), " \xC2\xB7 file upload 100%");

  P.Total = 1000;
  S.setTransfer(P);
  S.updateDone(400);  // a declared total stays
  EXPECT_EQ(S.currentTransfer().Total, 1000);

  S.clearTransfer();
  C = S.currentTransfer();
  EXPECT_FALSE(C.Active);
  // Clearing leaves no trace of the old name or counts: the record reads like a newly made one.
  EXPECT_EQ(transferProgressJson(C), transferProgressJson(TransferProgress{}));
}

TEST(PartialFileName, FitsTheNameLimitAndKeepsLongNamesApart) {
  EXPECT_EQ(partialFileName("report.pdf"), "report.pdf.partial");
  std::string Fits(247, 'a');
  EXPECT_EQ(partialFileName(Fits), Fits + ".partial");
  std::string E = "\xC3\xA9";
  for (std::string Long : {std::string(248, 'a'), std::string(255, 'b'), std::string(237, 'c') + E + E + E + E + E + E}) {
    SCOPED_TRACE(Long.size());
    std::string P = partialFileName(Long);
    EXPECT_LE(P.size(), 255u);
    EXPECT_TRUE(P.size() >= 8 && P.substr(P.size() - 8) == ".partial") << P;
    EXPECT_EQ(Long.compare(0, P.size() - 17, P, 0, P.size() - 17), 0) << "a prefix of the name";
    EXPECT_EQ(safeFileName(P), P) << "cut at a character boundary";
  }
  EXPECT_NE(partialFileName(std::string(250, 'x') + "1"), partialFileName(std::string(250, 'x') + "2"));

  // Later attempts, for a partial name someone else's file holds.
  EXPECT_EQ(partialFileName("notes", 0), "notes.partial");
  EXPECT_EQ(partialFileName("notes", 1), "notes~1.partial");
  EXPECT_EQ(partialFileName("notes", 7), "notes~7.partial");
  for (int Attempt = 1; Attempt < 8; ++Attempt) {
    std::string P = partialFileName(std::string(255, 'z'), Attempt);
    EXPECT_LE(P.size(), 255u);
    EXPECT_NE(P, partialFileName(std::string(255, 'z'), Attempt - 1));
  }
}

}  // namespace
}  // namespace vantiro
