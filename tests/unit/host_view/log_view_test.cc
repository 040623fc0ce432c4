// The status page's log section (host/log_view.cc) over files made here:
// which records the last 64 KiB give (a cut first record left out, each on
// one line, GBK decoded), the rotated files with a gap in their numbers,
// and the open that never stops the engine's rotation: a rename of the
// live file succeeds every time while the view reads it in a loop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "log_view.h"
#include "platform/host_support.h"
#include "support/test_env.h"

namespace {

using zads_test::TempDir;
using zads_test::WriteFile;

std::vector<std::string> Tail(const nlohmann::json& section) {
  return section.at("tail").get<std::vector<std::string>>();
}

// A record as the engine's log writes it, and as the view shows it.
constexpr char kEnd[] = "\r\n\r\n";
std::string Written(const std::string& message) { return "ADS1.0 [2027-01-03 07:58:02] [" + message + "\n]" + kEnd; }
std::string Shown(const std::string& message) { return "ADS1.0 [2027-01-03 07:58:02] [" + message + "]"; }

// count records "record NNNNN..." of `width` bytes each, record end included.
std::string NumberedRecords(size_t count, size_t width, size_t first = 0) {
  std::string out;
  for (size_t i = first; i < first + count; ++i) {
    std::string record = "record " + std::to_string(i);
    record.resize(width - 4, '.');
    out += record + kEnd;
  }
  return out;
}
std::string NumberedRecord(size_t i, size_t width) {
  std::string record = NumberedRecords(1, width, i);
  record.resize(record.size() - 4);
  return record;
}

TEST(LogView, RecordsOfTheLastWindow) {
  const size_t kWindow = kLogViewWindowBytes;
  std::vector<std::string> twentyFive;
  std::string twentyFiveText;
  for (int i = 0; i < 25; ++i) {
    twentyFive.push_back(Shown("record " + std::to_string(i)));
    twentyFiveText += Written("record " + std::to_string(i));
  }
  struct Case {
    const char* what;
    std::string bytes;
    size_t records;
    std::vector<std::string> tail;  // empty with firstOfMany set: see below
    std::string firstOfMany;        // when set: the first record of many
    size_t manyCount = 0;
  };
  const std::vector<Case> cases = {
      {"a file shorter than the window, whole from its start", Written("one") + Written("two"), 20,
       {Shown("one"), Shown("two")}, "", 0},
      {"line ends inside a record become spaces", Written("a\r\nb\nc"), 20, {Shown("a b c")}, "", 0},
      {"a record without its end is still being written", Written("done") + "ADS1.0 [2027-01-03 07:58:02] [half",
       20, {Shown("done")}, "", 0},
      {"GBK decoded", Written("[x]: \xB4\xBA\xCC\xEC.dat"), 20, {Shown("[x]: 春天.dat")}, "", 0},
      {"more than 20 records: the last 20",
       twentyFiveText,
       20,
       std::vector<std::string>(twentyFive.begin() + 5, twentyFive.end()),
       "",
       0},
      {"fewer asked for", Written("a") + Written("b") + Written("c"), 2, {Shown("b"), Shown("c")}, "", 0},
      // 7000 records of 11 bytes: the window begins inside record 1042
      {"the window cuts the first record: it is left out", NumberedRecords(7000, 11), 100000, {},
       NumberedRecord((7000 * 11 - kWindow) / 11 + 1, 11), 7000 - ((7000 * 11 - kWindow) / 11 + 1)},
      // 100 records before a window of exactly 4096 whole records of 16 bytes
      {"the window begins at a record's start: that record is whole", NumberedRecords(100 + kWindow / 16, 16),
       100000, {}, NumberedRecord(100, 16), kWindow / 16},
      {"one record longer than the window: none", std::string(kWindow + 10, 'x') + kEnd, 20, {}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.path() + "/zadslog.log";
    WriteFile(path, c.bytes);
    const nlohmann::json section = HOST_LogSection(path, c.records);
    EXPECT_EQ(section.at("file"), "zadslog.log");
    EXPECT_EQ(section.at("size"), c.bytes.size());
    const std::vector<std::string> tail = Tail(section);
    if (c.firstOfMany.empty()) {
      EXPECT_EQ(tail, c.tail);
    } else {
      ASSERT_EQ(tail.size(), c.manyCount);
      EXPECT_EQ(tail.front(), c.firstOfMany);
      const size_t width = c.firstOfMany.size() + 4;
      EXPECT_EQ(tail.back(), NumberedRecord(c.bytes.size() / width - 1, width));
    }
  }
}

TEST(LogView, MissingFileHasSizeZeroAndNoRecords) {
  TempDir dir;
  const nlohmann::json section = HOST_LogSection(dir.path() + "/zadslog.log");
  EXPECT_EQ(section.at("file"), "zadslog.log");
  EXPECT_EQ(section.at("size"), 0);
  EXPECT_TRUE(section.at("tail").empty());
  EXPECT_TRUE(section.at("rotated").empty());
}

TEST(LogView, RotatedFilesAreListedAcrossAGap) {
  TempDir dir;
  const std::string live = dir.path() + "/zadslog.log";
  WriteFile(live, "live\n");
  WriteFile(live + ".1", std::string(100, 'a'));
  WriteFile(live + ".3", std::string(300, 'c'));  // no .2: a rename that failed
  WriteFile(live + ".4", "");
  WriteFile(live + ".5", "beyond the rotation's files");
  const nlohmann::json rotated = HOST_LogSection(live).at("rotated");
  ASSERT_EQ(rotated.size(), 3u) << rotated.dump();
  const char* names[] = {"zadslog.log.1", "zadslog.log.3", "zadslog.log.4"};
  const uint64_t sizes[] = {100, 300, 0};
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rotated[i].at("file"), names[i]);
    EXPECT_EQ(rotated[i].at("size"), sizes[i]);
    EXPECT_NEAR(static_cast<double>(rotated[i].at("lastWrite").get<int64_t>()), static_cast<double>(now), 120.0);
  }
}

TEST(LogView, ReadTailGivesTheLastBytesAndTheSize) {
  TempDir dir;
  const std::string path = dir.path() + "/f";
  WriteFile(path, "0123456789");
  std::string tail = "stale";
  uint64_t size = 99;
  EXPECT_EQ(PL_ReadFileTail(path.c_str(), 4, &tail, &size), 0u);
  EXPECT_EQ(tail, "6789");
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(PL_ReadFileTail(path.c_str(), 100, &tail, &size), 0u);
  EXPECT_EQ(tail, "0123456789");
  EXPECT_EQ(PL_ReadFileTail((path + "-missing").c_str(), 4, &tail, &size), 2u);  // ERROR_FILE_NOT_FOUND
  EXPECT_EQ(tail, "");
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(PL_GetFileInfo(dir.path().c_str()).exists);  // a folder
}

// The engine rotates by renaming the live file away while the status page
// may be reading it: the view's open must never make that rename fail.
TEST(LogView, RotationNeverMeetsAHeldFile) {
  TempDir dir;
  const std::string live = dir.path() + "/zadslog.log";
  const std::string rotated = live + ".1";
  std::string records;
  for (int i = 0; i < 200; ++i) records += "[20070315]: record " + std::to_string(i) + kEnd;
  WriteFile(live, records);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> badTails{0};
  std::thread reader([&] {
    while (!done.load()) {
      const nlohmann::json section = HOST_LogSection(live);
      const std::vector<std::string> tail = Tail(section);
      // The new live file may be half written (the engine appends record
      // by record too): whole records in their order, whatever the count.
      const std::string prefix = "[20070315]: record ";
      int expected = -1;
      for (const std::string& record : tail) {
        const int n = record.rfind(prefix, 0) == 0 ? std::atoi(record.c_str() + prefix.size()) : -2;
        if (record != prefix + std::to_string(n) || (expected >= 0 && n != expected)) {
          badTails.fetch_add(1);
          break;
        }
        expected = n + 1;
      }
      reads.fetch_add(1);
    }
  });
  int failed = 0;
  std::string why;
  for (int round = 0; round < 200; ++round) {
    // Rotation as the engine does it: the live file renamed, a new one begun.
    if (PL_ReplaceFile(live.c_str(), rotated.c_str(), &why) != 0) {
      ++failed;
      ADD_FAILURE() << "round " << round << ": the rename failed: " << why;
      if (failed > 5) break;
      continue;
    }
    WriteFile(live, records);
  }
  // at least one read, however the threads were scheduled
  while (reads.load() == 0) std::this_thread::yield();
  done.store(true);
  reader.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(badTails.load(), 0);
}

}  // namespace
