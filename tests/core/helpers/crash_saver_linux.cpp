// Kills saves at random moments and checks what they leave behind.
//
//   vt_crash_saver config|key FOLDER ROUNDS
//
// Each round forks a child that saves in a loop (config.json alternating
// between two records, or the key file between two keys), SIGKILLs it after a
// random pause of up to three saves' time and checks the file: always the whole old or new
// content, and it decodes. Forking from this small process is cheap, where
// forking the test binary is not. Prints "ok ROUNDS CHANGED" (rounds in which
// the file had changed) or the first fault, exiting 1.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "core/config.hpp"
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

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 4) {
    std::fprintf(stderr, "usage: vt_crash_saver config|key FOLDER ROUNDS\n");
    return 2;
  }
  std::string Mode = Argv[1], Dir = Argv[2];
  int Rounds = std::stoi(Argv[3]);
  std::string Path = Dir + (Mode == "config" ? "/config.json" : "/key.pem"), Cert = Dir + "/cert.pem";

  Config A = defaultConfig(), B = defaultConfig();
  A.Token = "111111";
  B.Token = "222222";
  B.AllowCIDRs.assign(200, "10.0.0.0/8");  // another length, so a torn file shows
  std::string TextA = encodeConfig(A), TextB = encodeConfig(B);
  if (Mode == "key") {
    // Two real keys, saved the way the key file is saved (the key generation
    // itself is not what is killed).
    for (std::string* Text : {&TextA, &TextB}) {
      if (!generateSelfSigned(Cert, Path)) return 1;
      *Text = readAll(Path);
    }
  }
  auto Save = [&](unsigned N) {
    if (Mode == "config")
      (void)saveConfig(Path, N % 2 ? A : B);
    else
      (void)platform::writeFileAtomic(Path, N % 2 ? TextA : TextB, 0600);
  };
  // Pauses up to three saves long, so kills land all through a save and some
  // saves finish, however loaded the machine is.
  auto Start = std::chrono::steady_clock::now();
  Save(1);
  auto OneSave = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Start);
  std::string Before = readAll(Path);

  std::mt19937 Rng(std::random_device{}());
  std::uniform_int_distribution<long long> PauseUs(0, std::max<long long>(1000, 3 * OneSave.count()));
  int Changed = 0;
  for (int Round = 0; Round < Rounds; ++Round) {
    pid_t Child = ::fork();
    if (Child < 0) {
      std::printf("fork failed\n");
      return 1;
    }
    if (Child == 0) {
      for (unsigned N = 0;; ++N) Save(N);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(PauseUs(Rng)));
    ::kill(Child, SIGKILL);
    int WStatus = 0;
    ::waitpid(Child, &WStatus, 0);

    std::string Now = readAll(Path);
    bool Whole = (Now == TextA || Now == TextB) &&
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
