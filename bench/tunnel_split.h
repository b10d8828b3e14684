#pragma once

// How one bring-up or tear-down of the tunnel spent its time, worked out from the
// records of the timed commands and the stand-ins (timing_record.h).

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::bench {

/// One line of the records file.
struct TimingRecord {
  std::string kind;  // "command", "child" or "noticed"
  std::int64_t start = 0;
  std::int64_t end = 0;
  int status = 0;
  std::vector<std::string> words;  // the program's name, then a command's arguments
};

std::vector<TimingRecord> readRecords(const std::string& file);

/// The parts of one bring-up or tear-down, in milliseconds. They add up to `total`.
struct TimeSplit {
  double total = 0;
  double pause = 0;      // the fixed pause before the core starts
  double pollWaits = 0;  // something was ready and the daemon had not yet tried again
  double outside = 0;    // commands running, stand-ins starting up until ready
  double wrappers = 0;   // the timing wrappers' own cost, outside the commands' records
  double daemon = 0;     // the rest: the daemon's own work
  int commands = 0;
};

/// Splits the time from `sent` (the request written) to `answered` (its final event
/// read). `pauseMs` is the fixed pause the daemon sleeps, `wrapperCostMs` what one
/// timed command costs beyond its record.
TimeSplit splitTime(std::int64_t sent, std::int64_t answered,
                    const std::vector<TimingRecord>& records, double pauseMs, double wrapperCostMs);

double median(std::vector<double> values);

/// The median of each part, taken on its own (so they need not add up).
TimeSplit medians(const std::vector<TimeSplit>& splits);

}  // namespace tarnwick::bench
