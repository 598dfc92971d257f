// Kills saves at random moments and checks what they leave behind.
//
//   vt_crash_saver config|key FOLDER ROUNDS
//
// Each round starts a saver that saves in a loop (config.json alternating
// between two records, or the key file between two keys), kills it after a
// random pause of up to three saves' time and checks the file: always the
// whole old or new content, and it decodes. Prints "ok ROUNDS CHANGED"
// (rounds in which the file had changed) or the first fault, exiting 1.
// "--loop config|key FOLDER" is the saver itself where the OS cannot fork.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "core/config.hpp"
#include "core/helpers/crash_saver.hpp"
#include "core/tlsgen.hpp"
#include "platform/files.hpp"

using namespace vantiro;

namespace {

std::string readAll(const std::string& Path) {
  auto R = platform::readFileIfExists(Path);
  return R && *R ? **R : std::string("<unreadable>");
}

bool isWholeKey(const std::string& Pem) {
  BIO* Bio = BIO_new_mem_buf(Pem.data(), static_cast<int>(Pem.size()));
  EVP_PKEY* Key = Bio ? PEM_read_bio_PrivateKey(Bio, nullptr, nullptr, nullptr) : nullptr;
  bool Ok = Key != nullptr;
  EVP_PKEY_free(Key);
  BIO_free(Bio);
  return Ok;
}

// What the savers write, alternately.
struct Saves {
  std::string Mode, Path;
  Config A, B;
  std::string TextA, TextB;

  void save(unsigned N) const {
    if (Mode == "config")
      dropResult(saveConfig(Path, N % 2 ? A : B), "only the file left behind is checked");
    else
      dropResult(platform::writeFileAtomic(Path, N % 2 ? TextA : TextB, 0600),
                 "only the file left behind is checked");
  }
};

// Two real keys for the key mode, saved the way the key file is saved (key
// generation is not what is killed); made once and kept beside the file, so
// a saver started as its own process writes the same two.
bool prepare(Saves& S, const std::string& Mode, const std::string& Dir, bool Make) {
  S.Mode = Mode;
  S.Path = Dir + (Mode == "config" ? "/config.json" : "/key.pem");
  S.A = S.B = defaultConfig();
  S.A.Token = "111111";
  S.B.Token = "222222";
  S.B.AllowCIDRs.assign(200, "10.0.0.0/8");  // another length, so a torn file shows
  S.TextA = encodeConfig(S.A);
  S.TextB = encodeConfig(S.B);
  if (Mode != "key") return true;
  const std::string Kept[2] = {Dir + "/keep-a.pem", Dir + "/keep-b.pem"};
  std::string* Texts[2] = {&S.TextA, &S.TextB};
  for (int I = 0; I < 2; ++I) {
    if (Make) {
      if (!generateSelfSigned(Dir + "/cert.pem", S.Path)) return false;
      if (!platform::writeFile(Kept[I], readAll(S.Path), 0600)) return false;
    }
    *Texts[I] = readAll(Kept[I]);
  }
  return isWholeKey(S.TextA) && isWholeKey(S.TextB);
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc == 4 && std::string(Argv[1]) == "--loop") {
    Saves S;
    if (!prepare(S, Argv[2], Argv[3], false)) return 1;
    S.save(0);
    crash_saver::signalFirstSave();
    for (unsigned N = 1;; ++N) S.save(N);
  }
  if (Argc != 4) {
    std::fprintf(stderr, "usage: vt_crash_saver config|key FOLDER ROUNDS\n");
    return 2;
  }
  std::string Mode = Argv[1], Dir = Argv[2];
  int Rounds = std::stoi(Argv[3]);
  Saves S;
  if (!prepare(S, Mode, Dir, true)) {
    std::printf("could not prepare the two contents\n");
    return 1;
  }
  // Pauses up to three saves long, so kills land all through a save and some
  // saves finish, however loaded the machine is.
  auto Start = std::chrono::steady_clock::now();
  S.save(1);
  auto OneSave = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Start);
  std::string Before = readAll(S.Path);

  std::mt19937 Rng(std::random_device{}());
  std::uniform_int_distribution<long long> PauseUs(0, std::max<long long>(1000, 3 * OneSave.count()));
  const std::vector<std::string> LoopArgs = {"--loop", Mode, Dir};
  int Changed = 0;
  for (int Round = 0; Round < Rounds; ++Round) {
    std::string Why;
    if (!crash_saver::runKilledRound([&](unsigned N) { S.save(N); }, LoopArgs,
                                     std::chrono::microseconds(PauseUs(Rng)), Why)) {
      std::printf("round %d: %s\n", Round, Why.c_str());
      return 1;
    }
    std::string Now = readAll(S.Path);
    bool Whole = (Now == S.TextA || Now == S.TextB) &&
                 (Mode == "config" ? decodeConfig(Now).has_value() : isWholeKey(Now));
    if (!Whole) {
      std::printf("round %d: torn file, %zu bytes\n", Round, Now.size());
      return 1;
    }
    Changed += Now != Before;
    Before = Now;
  }
  std::printf("ok %d %d\n", Rounds, Changed);
  return 0;
}
