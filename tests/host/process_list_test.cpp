/*
 * Checks which processes are protected, how the process list is filtered, sorted and cut, which
 * ids a kill reaches, and how Linux /proc text is parsed. The list and kill tests use a fake
 * process table that records the ids whose details were read and those terminated, so they check
 * the work done as well as the result. Listing is tried with names known first and with sizes
 * known first: both must give the same rows, though they may read different processes.
 */
#include "host/process_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "base/strings.hpp"
#include "fakes/fake_process_source.hpp"

namespace vantiro {
namespace {

using testutil::FakeProcessSource;
// The agent's own process id in these tests; no other entry uses it, so a match comes from the
// self rule.
constexpr std::int32_t Self = 4242;
constexpr std::uint64_t MiB = 1024 * 1024;

// Ids 0 and 4 are protected even without a name, 5 is not. Names must match whole: "system.exe"
// and "dwm.exe " with its trailing blank both miss.
TEST(ProcessRules, ProtectedByIdNameInAnyCaseAndSelf) {
  struct Case {
    std::string Name;
    std::int32_t Pid;
    bool Want;
  } Cases[] = {
      {"", 0, true},          {"", 4, true},            {"", 5, false},
      {"notepad.exe", Self, true}, {"System", 100, true},  {"system.exe", 100, false},
      {"EXPLORER.EXE", 100, true}, {"svchost.exe", 100, true}, {"Vantiro.exe", 100, true},
      {"ludrane.exe", 100, true},  {"quendle-agent.exe", 100, true}, {"notepad.exe", 100, false},
      {"dwm.exe ", 100, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name + " " + std::to_string(C.Pid));
    EXPECT_EQ(isProtected(C.Name, C.Pid, Self), C.Want);
  }
  EXPECT_GE(protectedImages().size(), 14u);
}

// The Windows core processes, the shell and the agent's own names: each is
// protected in any letter case, and the set holds nothing else on Windows.
TEST(ProcessRules, ProtectedSetIsExactlyTheFourteenNames) {
  const std::set<std::string> Want = {"system",       "smss.exe",        "csrss.exe",   "wininit.exe",
                                      "winlogon.exe", "services.exe",    "lsass.exe",   "svchost.exe",
                                      "fontdrvhost.exe", "dwm.exe",      "explorer.exe", "vantiro.exe",
                                      "ludrane.exe",  "quendle-agent.exe"};
  for (const std::string& Name : Want) {
    SCOPED_TRACE(Name);
    std::string Upper = Name;
    // toupper is undefined for negative values, so each char goes through unsigned char first.
    for (char& C : Upper) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    EXPECT_TRUE(isProtected(Name, 100, Self));
    EXPECT_TRUE(isProtected(Upper, 100, Self));
    EXPECT_FALSE(isProtected(Name + "x", 100, Self));
  }
  // Beyond the fourteen only the agent's own image names without ".exe" (Linux).
  for (const std::string& Name : protectedImages()) {
    if (Want.count(Name)) continue;
    SCOPED_TRACE(Name);
    EXPECT_TRUE(Want.count(Name + ".exe") && (Name == "vantiro" || Name == "ludrane" || Name == "quendle-agent"));
  }
}

TEST(ProcessRules, LifetimeCpuRoundsToOneDecimal) {
  // CPU seconds over elapsed seconds, times 100: 1.2250 / 10 is 12.25 and rounds to 12.3, while
  // 1.2240 gives 12.24 and so 12.2.
  EXPECT_DOUBLE_EQ(lifetimeCpuPercent({0, 1.2250, 10.0}), 12.3);
  EXPECT_DOUBLE_EQ(lifetimeCpuPercent({0, 1.2240, 10.0}), 12.2);
  EXPECT_DOUBLE_EQ(lifetimeCpuPercent({0, 30.0, 10.0}), 300.0);  // not divided by processors
  // An unknown CPU time or an elapsed time of 0 gives 0, not an error or a division by zero.
  EXPECT_DOUBLE_EQ(lifetimeCpuPercent({0, std::nullopt, 10.0}), 0.0);
  EXPECT_DOUBLE_EQ(lifetimeCpuPercent({0, 1.0, 0.0}), 0.0);
}

// Both kinds of enumeration: names first (Toolhelp32), sizes first (/proc).
constexpr bool Kinds[] = {false, true};

TEST(ProcessList, SkipsUnnamedAndProtectedAndSortsByRssThenLowerName) {
  for (bool SizesFirst : Kinds) {
    SCOPED_TRACE(SizesFirst ? "sizes first" : "names first");
    FakeProcessSource S;
    S.SizesFirst = SizesFirst;
    // The first six are the largest and still dropped: 0, 4 and Self by id, 10 for an unreadable
    // name, 11 for an empty one, 12 for a protected name.
    S.add(0, "System Idle Process", 900 * MiB);
    S.add(4, "System", 800 * MiB);
    S.add(Self, "whatever.exe", 700 * MiB);
    S.add(10, std::nullopt, 600 * MiB);
    S.add(11, "", 600 * MiB);
    S.add(12, "EXPLORER.EXE", 500 * MiB);
    S.add(20, "Beta.exe", 10 * MiB + 5);
    S.add(21, "alpha.exe", 10 * MiB + 100);
    S.add(22, "big.exe", 20 * MiB);
    S.add(23, "tiny.exe", MiB - 1);
    auto Rows = listProcesses(S, Self);
    ASSERT_TRUE(Rows);
    std::vector<std::pair<std::int32_t, std::uint64_t>> Got;
    for (const ProcInfo& R : *Rows) Got.push_back({R.PID, R.RSS});
    // RSS comes back in whole MiB, rounded down: 10 MiB + 5 and 10 MiB + 100 tie at 10, and MiB -
    // 1 becomes 0. The tie goes by lower-case name, so alpha.exe precedes Beta.exe, which a plain
    // byte comparison would reverse.
    EXPECT_EQ(Got,
              (std::vector<std::pair<std::int32_t, std::uint64_t>>{{22, 20}, {21, 10}, {20, 10}, {23, 0}}));
    EXPECT_EQ((*Rows)[2].Name, "Beta.exe");  // case kept
  }
}

TEST(ProcessList, TwoHundredProcessesKeepTheEightyLargestWithTiesAtTheCutByName) {
  for (bool SizesFirst : Kinds) {
    SCOPED_TRACE(SizesFirst ? "sizes first" : "names first");
    FakeProcessSource S;
    S.SizesFirst = SizesFirst;
    // 79 with distinct large sets, then 121 tied at 1 MiB whose names run
    // against the enumeration order and mix case: only the lowest name of
    // those survives the cut.
    for (int I = 0; I < 79; ++I)
      S.add(100 + I, "big" + std::to_string(I) + ".exe", static_cast<std::uint64_t>(200 + I) * MiB);
    for (int I = 0; I < 121; ++I) {
      char Name[32];
      std::snprintf(Name, sizeof Name, "%s%03d.exe", I % 2 ? "T" : "t", 200 - I);
      S.add(300 + I, std::string(Name), MiB + static_cast<std::uint64_t>(I));
    }
    auto Rows = listProcesses(S, Self);
    ASSERT_TRUE(Rows);
    // The 79 large processes and one tied one fill the default limit of 80. The largest has 200 +
    // 78 = 278 MiB.
    ASSERT_EQ(Rows->size(), 80u);
    EXPECT_EQ(Rows->front().RSS, 278u);
    EXPECT_EQ(Rows->back().Name, "t080.exe");
    for (std::size_t I = 1; I < Rows->size(); ++I) {
      const ProcInfo &A = (*Rows)[I - 1], &B = (*Rows)[I];
      SCOPED_TRACE(A.Name + " " + B.Name);
      ASSERT_TRUE(A.RSS > B.RSS || (A.RSS == B.RSS && toLowerAscii(A.Name) < toLowerAscii(B.Name)));
    }
  }
}

TEST(ProcessList, SizesFirstReadsOnlyTheGroupsThatCanMakeTheCut) {
  struct Case {
    bool SizesFirst;
    std::vector<std::int32_t> WantRead;
  } Cases[] = {
      // Group 7 fills the three rows: group 6 and below are never read; a
      // protected or unreadable process does not count towards the rows.
      {true, {10, 11, 12, 13, 14}},
      // Names first: every process not protected by its snapshot name is read.
      {false, {10, 12, 13, 14, 15, 16}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SizesFirst ? "sizes first" : "names first");
    FakeProcessSource S;
    S.SizesFirst = C.SizesFirst;
    // Id 3 and Self are the largest but protected by id, so neither is read in either mode.
    S.add(3, "low.exe", 99 * MiB);
    S.add(Self, "self.exe", 99 * MiB);
    S.add(16, "e.exe", 5 * MiB);
    S.add(10, "a.exe", 9 * MiB);
    S.add(11, "EXPLORER.EXE", 8 * MiB);
    S.add(12, std::nullopt, 8 * MiB);
    S.add(15, "d.exe", 6 * MiB);
    S.add(13, "c.exe", 7 * MiB + 1);
    S.add(14, "B.exe", 7 * MiB);
    // With sizes first, 10 gives one row, 11 and 12 give none, and 13 and 14 complete the three,
    // so 15 and 16 stay unread. Both of group 7 must be read to settle their tie: B.exe precedes
    // c.exe although it is one byte smaller. With names first, 11 is skipped by name, but 12 has
    // no name to judge by and is read.
    auto Rows = listProcesses(S, Self, 3);
    ASSERT_TRUE(Rows);
    std::vector<std::int32_t> Got;
    for (const ProcInfo& R : *Rows) Got.push_back(R.PID);
    EXPECT_EQ(Got, (std::vector<std::int32_t>{10, 14, 13}));
    // Which ids were read matters here, not the order of the reads.
    std::sort(S.Detailed.begin(), S.Detailed.end());
    EXPECT_EQ(S.Detailed, C.WantRead);
  }
}

TEST(ProcessList, EnumerationFailureIsAnError) {
  FakeProcessSource S;
  S.EnumerateFails = true;
  EXPECT_FALSE(listProcesses(S, Self));
}

TEST(ProcessKill, EachIdInOrderDeniedOrKilled) {
  FakeProcessSource S;
  S.add(4, "System");
  S.add(Self, "vantiro.exe");
  S.add(50, "svchost.exe");
  S.add(51, "notepad.exe");
  S.add(52, "locked.exe");
  // Changes the entry added last, so it must directly follow the add of 52.
  S.Table.back().second.Terminable = false;
  S.add(53, std::nullopt);  // name unreadable: protected by ID only
  // Repeated ids are not merged: 51 is killed and reported twice. An id missing from the table
  // (999) and one that cannot be terminated (52) both count as denied.
  auto Out = killProcesses(S, {51, 4, Self, 50, 999, 52, 53, 51}, Self);
  EXPECT_EQ(Out.Killed, (std::vector<std::int32_t>{51, 53, 51}));
  EXPECT_EQ(Out.Denied, (std::vector<std::int32_t>{4, Self, 50, 999, 52}));
  EXPECT_EQ(S.Terminated, (std::vector<std::int32_t>{51, 53, 51}));
}

TEST(ProcStatText, ParsesNamesWithBlanksAndParentheses) {
  // The name runs from the first opening to the last closing parenthesis. Splitting at blanks, or
  // at the first closing one, would shift every later field.
  std::string T =
      "1234 (a) b (c)) S 1 1234 1234 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 1 0 9000 1000000 321 "
      "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
  auto S = parseProcPidStat(T);
  ASSERT_TRUE(S);
  EXPECT_EQ(S->Comm, "a) b (c)");
  EXPECT_EQ(S->UTime, 250u);
  EXPECT_EQ(S->STime, 50u);
  EXPECT_EQ(S->StartTime, 9000u);
  EXPECT_EQ(S->RssPages, 321u);
  EXPECT_EQ(S->State, 'S');
  EXPECT_FALSE(isKernelThread(*S));
  auto K = parseProcPidStat("2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 1 0 0 1");
  ASSERT_TRUE(K);
  EXPECT_TRUE(isKernelThread(*K));
  // In turn: empty text, a name never closed, too few fields, and a letter where a number belongs.
  for (const char* Bad : {"", "12 (x", "12 (x) S 1 2", "12 (x) S 1 1 1 0 -1 z 0 0 0 0 1 1 0 0 20 0 1 0 1 0 0"}) {
    SCOPED_TRACE(Bad);
    EXPECT_FALSE(parseProcPidStat(Bad));
  }
  // The resident size is the second field, in pages. A missing or non-numeric field gives no
  // value, which differs from a valid 0.
  EXPECT_EQ(parseProcStatmResident("5000 321 100 10 0 800 0\n"), 321u);
  EXPECT_EQ(parseProcStatmResident("0 0 0 0 0 0 0\n"), 0u);  // kernel thread
  EXPECT_FALSE(parseProcStatmResident("5000"));
  EXPECT_FALSE(parseProcStatmResident("5000 x 1"));
  EXPECT_EQ(exeLinkName("/usr/bin/sleep"), "sleep");
  // Linux appends " (deleted)" to the link once the file is gone; without dropping it, a running
  // agent whose file was replaced would not match its own name.
  EXPECT_EQ(exeLinkName("/opt/a b/vantiro (deleted)"), "vantiro");
}

}  // namespace
}  // namespace vantiro
