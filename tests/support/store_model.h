// What each live store file may hold, for the runs that upload, delete and
// clear from many clients at once and then read the store back (the crash
// test, the soak): per name, the seeds of the commits that may be the live
// one, and kAbsent when the file may be gone. A commit answered 0 with no
// clear around it leaves exactly its own seed; a commit whose answer was
// lost, a delete and a clear only widen the set. Header-only, so that the
// soak (bench/) builds it without the test support library.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace zads_test {

class StoreModel {
 public:
  static constexpr uint32_t kAbsent = 0;  // no live file (seeds start at 1)

  void Set(const std::string& name, std::set<uint32_t> values) {
    std::lock_guard<std::mutex> g(m_);
    allowed_[name] = std::move(values);
  }
  void Add(const std::string& name, uint32_t value) {
    std::lock_guard<std::mutex> g(m_);
    allowed_[name].insert(value);
  }
  void Remove(const std::string& name, uint32_t value) {
    std::lock_guard<std::mutex> g(m_);
    allowed_[name].erase(value);
  }
  // Every name but `keep` (empty: every name) may now hold `value`.
  void AddEverywhere(uint32_t value, const std::string& keep = std::string()) {
    std::lock_guard<std::mutex> g(m_);
    for (auto& [name, values] : allowed_)
      if (keep.empty() || name != keep) values.insert(value);
  }
  std::map<std::string, std::set<uint32_t>> Snapshot() {
    std::lock_guard<std::mutex> g(m_);
    return allowed_;
  }

 private:
  std::mutex m_;
  std::map<std::string, std::set<uint32_t>> allowed_;
};

}  // namespace zads_test
