// Kills saves at random moments and checks what they leave behind.
//
//   vt_crash_saver config|key FOLDER ROUNDS
//
// Each round forks a child that saves in a loop (config.json alternating
// between two records, or a fresh certificate and key), SIGKILLs it after a
// random pause of up to 4 ms and checks the file: always the whole old or new
// content, and it decodes. Forking from this small process is cheap, where
// forking the test binary is not. Prints "ok ROUNDS CHANGED" (rounds in which
// the file had changed) or the first fault, exiting 1.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
  const std::string TextA = encodeConfig(A), TextB = encodeConfig(B);
  auto Save = [&](unsigned N) {
    if (Mode == "config")
      (void)saveConfig(Path, N % 2 ? A : B);
    else
      (void)generateSelfSigned(Cert, Path);
  };
  Save(1);
  std::string Before = readAll(Path);

  std::mt19937 Rng(std::random_device{}());
  std::uniform_int_distribution<int> PauseUs(0, 4000);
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
    bool Whole = Mode == "config" ? (Now == TextA || Now == TextB) && decodeConfig(Now).has_value() : isWholeKey(Now);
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
