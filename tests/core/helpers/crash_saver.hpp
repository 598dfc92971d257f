// The crash saver's two halves: the checks (crash_saver.cpp) and one killed
// round of saves, which each OS does its own way.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vantiro::crash_saver {

// Starts a saver that calls Save(0), Save(1), ... until it is killed, lets
// it run for Pause, kills it hard (SIGKILL; TerminateProcess) and waits
// until it has ended. Linux forks and runs Save in the child; Windows starts
// this program again with LoopArgs, whose main runs the loop and writes one
// byte to standard output after its first save, and Pause counts from there.
// False with Why set when the saver could not be started or ended.
bool runKilledRound(const std::function<void(unsigned)>& Save, const std::vector<std::string>& LoopArgs,
                    std::chrono::microseconds Pause, std::string& Why);

// Called by the Windows saver after its first save.
void signalFirstSave();

}  // namespace vantiro::crash_saver
