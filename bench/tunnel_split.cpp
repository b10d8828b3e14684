#include "tunnel_split.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

namespace tarnwick::bench {
namespace {

using Interval = std::pair<std::int64_t, std::int64_t>;

constexpr const char* kDevice = "utun98";
constexpr std::int64_t kPortPause = 500'000'000;  // ns between the daemon's port probes

/// Total length covered by `intervals`, counting overlaps once.
std::int64_t covered(std::vector<Interval> intervals) {
  std::sort(intervals.begin(), intervals.end());
  std::int64_t sum = 0, reach = INT64_MIN;
  for (auto [from, to] : intervals) {
    from = std::max(from, reach);
    if (to > from) {
      sum += to - from;
      reach = to;
    }
  }
  return sum;
}

bool isDeviceProbe(const TimingRecord& r) {
  return r.kind == "command" && r.words.size() == 2 && r.words[0] == "ifconfig" &&
         r.words[1] == kDevice;
}

const TimingRecord* find(const std::vector<TimingRecord>& records, const std::string& kind,
                         const std::string& name) {
  for (const auto& r : records)
    if (r.kind == kind && r.words.at(0) == name) return &r;
  return nullptr;
}

/// From the core's port opening to the daemon's probe finding it, when that probe came
/// after a sleep. The daemon probes right after starting the core, then every 500 ms;
/// a refused probe leaves no record, so a probe within half an interval of the core's
/// start is taken for the first one (and any delay before it for the daemon's).
std::optional<Interval> portWait(const std::vector<TimingRecord>& records) {
  const TimingRecord* core = find(records, "child", "ssconnection");
  const TimingRecord* noticed = find(records, "noticed", "ssconnection");
  if (core == nullptr || noticed == nullptr || noticed->end - core->start < kPortPause / 2)
    return std::nullopt;
  return Interval{noticed->start, noticed->end};
}

/// From the device appearing to the start of the `ifconfig` that found it, when an
/// earlier look had failed (and the daemon slept after it).
std::optional<Interval> deviceWait(const std::vector<TimingRecord>& records) {
  const TimingRecord* forwarder = find(records, "child", "tun2socks");
  const TimingRecord* found = nullptr;
  for (const auto& r : records)
    if (isDeviceProbe(r) && r.status == 0 && (found == nullptr || r.start < found->start))
      found = &r;
  if (forwarder == nullptr || found == nullptr) return std::nullopt;
  bool failedBefore = std::any_of(records.begin(), records.end(), [found](const auto& r) {
    return isDeviceProbe(r) && r.status != 0 && r.start < found->start;
  });
  if (!failedBefore) return std::nullopt;
  return Interval{forwarder->end, found->start};
}

double ms(std::int64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

}  // namespace

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::vector<TimingRecord> readRecords(const std::string& file) {
  std::vector<TimingRecord> records;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    TimingRecord r;
    if (!(fields >> r.kind >> r.start >> r.end >> r.status)) continue;
    for (std::string word; fields >> word;) r.words.push_back(word);
    if (!r.words.empty()) records.push_back(std::move(r));
  }
  return records;
}

TimeSplit splitTime(std::int64_t sent, std::int64_t answered,
                    const std::vector<TimingRecord>& records, double pauseMs,
                    double wrapperCostMs) {
  auto clip = [sent, answered](Interval i) {
    return Interval{std::clamp(i.first, sent, answered), std::clamp(i.second, sent, answered)};
  };
  std::vector<Interval> busy, both;
  TimeSplit split;
  for (const auto& r : records) {
    if (r.kind == "command") ++split.commands;
    if (r.kind == "command" || r.kind == "child") busy.push_back(clip({r.start, r.end}));
  }
  both = busy;
  for (auto wait : {portWait(records), deviceWait(records)})
    if (wait) both.push_back(clip(*wait));

  split.total = ms(answered - sent);
  split.pause = pauseMs;
  split.outside = ms(covered(busy));
  split.pollWaits = ms(covered(both)) - split.outside;
  split.wrappers = split.commands * wrapperCostMs;
  split.daemon = split.total - split.pause - split.pollWaits - split.outside - split.wrappers;
  return split;
}

TimeSplit medians(const std::vector<TimeSplit>& splits) {
  auto of = [&splits](double TimeSplit::*part) {
    std::vector<double> values;
    for (const auto& s : splits) values.push_back(s.*part);
    return median(values);
  };
  TimeSplit m;
  m.total = of(&TimeSplit::total);
  m.pause = of(&TimeSplit::pause);
  m.pollWaits = of(&TimeSplit::pollWaits);
  m.outside = of(&TimeSplit::outside);
  m.wrappers = of(&TimeSplit::wrappers);
  m.daemon = of(&TimeSplit::daemon);
  m.commands = splits.empty() ? 0 : splits.front().commands;
  return m;
}

}  // namespace tarnwick::bench
