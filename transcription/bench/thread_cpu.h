#pragma once

#include <map>
#include <string>

namespace ostrel::bench {

// The CPU seconds this process's threads spend, by thread name, from its construction on, and
// the seconds they waited, ready, for a core another thread held. A thread that ends keeps what
// it was last seen to spend, so sample() it as often as threads come and go (the live path's
// analyzers end with their recording).
class ThreadCpu {
 public:
  ThreadCpu();
  void sample();
  std::map<std::string, double> secondsByName() const;
  std::map<std::string, double> waitingByName() const;

 private:
  struct Seen {
    std::string name;
    double atStart = 0;
    double latest = 0;
    double waitedAtStart = 0;
    double waited = 0;
  };
  std::map<int, Seen> threads_;
};

}  // namespace ostrel::bench
