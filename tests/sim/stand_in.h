#pragma once

#include <signal.h>

#include <string>

namespace tarnwick::sim {

/// What the compiled stand-ins share: the state directory named by TARNWICK_SIM_DIR,
/// where they record their calls and read the switches that make them misbehave.
class StandIn {
 public:
  /// Ends the program with status 2 when TARNWICK_SIM_DIR is not set.
  StandIn(int argc, char** argv);

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  bool switchOn(const std::string& name) const;
  /// The switch file's content as a number, or 0 when it is absent or not a number.
  int switchValue(const std::string& name) const;

  /// Blocks the termination signals so that `waitForSignal` receives them.
  static void holdSignals();
  /// Waits for SIGTERM, SIGINT, SIGCHLD or SIGALRM and returns which arrived.
  static int waitForSignal();

 private:
  std::string dir_;
};

}  // namespace tarnwick::sim
