// A process source over a table, recording what was ended.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "host/process_list.hpp"

namespace vantiro::testutil {

// Answers listing, detail, open and terminate requests from an in-memory table that a test fills
// through add() or edits directly. enumerate() walks the table in insertion order, while
// details(), open() and the opened process look a PID up again on each call, so a later change to
// the table shows at once. Ending a process only notes its PID in Terminated; its entry stays in
// the table.
struct FakeProcess {
  std::optional<std::string> Name;
  ProcessFigures Figures;
  bool Terminable = true;
};

class FakeProcessSource final : public ProcessSource {
 public:
  std::vector<std::pair<std::int32_t, FakeProcess>> Table;  // enumeration order
  bool EnumerateFails = false;
  std::vector<std::int32_t> Terminated;
  std::vector<std::int32_t> Opened;

  void add(std::int32_t Pid, std::optional<std::string> Name, std::uint64_t Ws = 0) {
    FakeProcess P;
    P.Name = std::move(Name);
    P.Figures.WorkingSetBytes = Ws;
    Table.emplace_back(Pid, std::move(P));
  }

  // As /proc does: the enumeration gives working sets and no names, which
  // details() gives. Otherwise as Toolhelp32 does: names and no working sets.
  bool SizesFirst = false;
  std::vector<std::int32_t> Detailed;  // details() calls, in order

  Result<std::vector<ProcessEntry>> enumerate() override {
    if (EnumerateFails) return fail("snapshot failed");
    std::vector<ProcessEntry> Out;
    for (auto& [Pid, P] : Table) {
      if (SizesFirst)
        Out.push_back({Pid, std::nullopt, P.Figures.WorkingSetBytes});
      else
        Out.push_back({Pid, P.Name, std::nullopt});
    }
    return Out;
  }
  std::optional<ProcessDetails> details(const ProcessEntry& E) override {
    Detailed.push_back(E.PID);
    const FakeProcess* P = find(E.PID);
    // An entry without a name gives no details at all, even though its figures are there.
    if (!P || !P->Name) return std::nullopt;
    return ProcessDetails{*P->Name, P->Figures};
  }
  Result<std::unique_ptr<OpenedProcess>> open(std::int32_t Pid) override {
    // Noted before the lookup, so Opened also holds PIDs whose open then failed.
    Opened.push_back(Pid);
    FakeProcess* P = find(Pid);
    if (!P) return fail("no such process");
    return std::unique_ptr<OpenedProcess>(std::make_unique<Opened_>(this, Pid));
  }

 private:
  // Keeps a plain pointer to the source, which must outlive each process opened from it.
  struct Opened_ final : OpenedProcess {
    Opened_(FakeProcessSource* S, std::int32_t Pid) : S(S), Pid(Pid) {}
    std::optional<std::string> imageName() override { return S->find(Pid)->Name; }
    Status terminate() override {
      FakeProcess* P = S->find(Pid);
      if (!P || !P->Terminable) return fail("access is denied");
      S->Terminated.push_back(Pid);
      return ok();
    }
    FakeProcessSource* S;
    std::int32_t Pid;
  };
  FakeProcess* find(std::int32_t Pid) {
    // With duplicate PIDs the first entry in table order wins.
    for (auto& [Id, P] : Table)
      if (Id == Pid) return &P;
    return nullptr;
  }
};

}  // namespace vantiro::testutil
