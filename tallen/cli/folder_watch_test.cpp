/*
 * Tests FolderWatch, whose next() hands back the path of each picture file in a watched folder:
 * first the pictures already there, in name order, unless it was built with true as its second
 * argument, then each picture once its writer has closed it or it has been moved or renamed in.
 * Names that are hidden, temporary or not pictures are skipped, as are folders. SIGINT or SIGTERM
 * makes next() return nullopt from then on. Bad or vanished folders raise ProcedureError. Most
 * tests arm a DelayedSignal with SIGTERM so that a next() that never finds its picture returns
 * nullopt and the test fails instead of hanging.
 */
#include "tallen/cli/folder_watch.h"

#include "tallen/cli/cli_test_support.h"
#include "tallen/cli/watch_test_support.h"
#include "tallen/core/procedure_error.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using cli_testing::InspectionArea;
using cli_testing::readFile;
using namespace watch_testing;
using namespace std::chrono_literals;

// 64 KiB split into kSlowChunks gives 8192-byte chunks, so a chunked write stays open across
// several kSlowPause waits.
constexpr size_t kPictureBytes = 64 * 1024;
constexpr int kSlowChunks = 8;
constexpr auto kSlowPause = 40ms;

class FolderWatchTest : public ::testing::Test {
 protected:
  // area_ is declared before folder_, so it is built first and its path() is usable here.
  FolderWatchTest() : folder_(area_.path("incoming")) { fs::create_directory(folder_); }

  std::string in(const std::string& name) const { return folder_ + "/" + name; }
  // A different seed changes the bytes, which is how the tests rewrite a file with new content.
  void put(const std::string& name, unsigned seed = 1) {
    writeWhole(in(name), testBytes(kPictureBytes, seed));
  }

  InspectionArea area_;
  std::string folder_;
};

// The hidden name and the text file are never returned. 0_new.jpg sorts before every other name
// but still comes last, because only the files found at start are sorted.
TEST_F(FolderWatchTest, TakesThePicturesAlreadyThereInNameOrderThenNewOnes) {
  for (const char* name : {"b.jpg", "notes.txt", "c.PNG", "a.tif", ".a.jpg"}) put(name);
  FolderWatch watch(folder_, false);
  DelayedSignal watchdog(SIGTERM, kPatience);
  EXPECT_EQ(watch.next(), in("a.tif"));
  EXPECT_EQ(watch.next(), in("b.jpg"));
  EXPECT_EQ(watch.next(), in("c.PNG"));
  put("0_new.jpg");
  EXPECT_EQ(watch.next(), in("0_new.jpg"));
}

// With true, a.jpg is not returned until it is rewritten with different bytes.
TEST_F(FolderWatchTest, NewOnlyLeavesThePicturesAlreadyThereUntilTheyChange) {
  put("a.jpg");
  FolderWatch watch(folder_, true);
  DelayedSignal watchdog(SIGTERM, kPatience);
  put("b.jpg");
  EXPECT_EQ(watch.next(), in("b.jpg"));
  put("a.jpg", 2);
  EXPECT_EQ(watch.next(), in("a.jpg"));
}

// next() runs while the writer thread is still adding chunks, and the file is read before join().
// A picture reported before the last chunk would read back short. The sentinel shows that the
// chunks produced no second report of slow.jpg.
TEST_F(FolderWatchTest, TakesAFileWrittenInChunksOnceWhenItIsClosed) {
  FolderWatch watch(folder_, false);
  DelayedSignal watchdog(SIGTERM, kPatience);
  const std::string bytes = testBytes(kPictureBytes, 7);
  std::thread writer([&] { writeInChunks(in("slow.jpg"), bytes, kSlowChunks, kSlowPause); });
  const std::optional<std::string> taken = watch.next();
  // Taken before the writer closed, the file would still be short here.
  const std::optional<std::string> content = readFile(in("slow.jpg"));
  writer.join();
  EXPECT_EQ(taken, in("slow.jpg"));
  EXPECT_TRUE(content == bytes) << "taken while still being written";
  put("sentinel.jpg");
  EXPECT_EQ(watch.next(), in("sentinel.jpg"));
}

TEST_F(FolderWatchTest, TakesAFileMovedIntoTheFolder) {
  FolderWatch watch(folder_, false);
  DelayedSignal watchdog(SIGTERM, kPatience);
  const std::string outside = area_.path("pictures/moved.jpg");
  writeWhole(outside, testBytes(kPictureBytes, 3));
  fs::rename(outside, in("moved.jpg"));
  EXPECT_EQ(watch.next(), in("moved.jpg"));
}

// Neither the .part name nor the hidden name is returned. Only the rename produces shot.jpg, and
// the sentinel proves nothing else was queued before it.
TEST_F(FolderWatchTest, TakesATemporaryNameOnlyOnceRenamedToItsRealName) {
  FolderWatch watch(folder_, false);
  DelayedSignal watchdog(SIGTERM, kPatience);
  writeInChunks(in("shot.jpg.part"), testBytes(kPictureBytes, 4), kSlowChunks, kSlowPause);
  writeWhole(in(".shot.jpg"), testBytes(kPictureBytes, 5));
  fs::rename(in("shot.jpg.part"), in("shot.jpg"));
  EXPECT_EQ(watch.next(), in("shot.jpg"));
  put("sentinel.jpg");
  EXPECT_EQ(watch.next(), in("sentinel.jpg"));
}

// Opening for writing and closing without a change produces no report; b.jpg shows the watch moved
// past it. A real content change is reported again.
TEST_F(FolderWatchTest, TakesAFileAgainOnlyWhenItChanged) {
  FolderWatch watch(folder_, false);
  DelayedSignal watchdog(SIGTERM, kPatience);
  put("a.jpg");
  EXPECT_EQ(watch.next(), in("a.jpg"));
  // Opened for writing and closed without a change.
  ::close(::open(in("a.jpg").c_str(), O_WRONLY | O_CLOEXEC));
  put("b.jpg");
  EXPECT_EQ(watch.next(), in("b.jpg"));
  put("a.jpg", 2);
  EXPECT_EQ(watch.next(), in("a.jpg"));
}

// Stations that reuse names write a picture again right after the watch took it, and new ones
// meanwhile: several writers on other cores than the watch, so that a writer's close often meets
// the watch's look at the file (the close event comes before the write count falls) and a
// rewrite lands in the tick of the version just taken.
TEST_F(FolderWatchTest, TakesEveryRewriteAndNewPictureOfAHardRace) {
  // 4 writers × 500 rounds gives 2000 expected reports. kRoundPatience bounds the wait for a
  // single report.
  constexpr int kWriters = 4;
  constexpr int kRounds = 500;
  constexpr auto kRoundPatience = 5s;
  FolderWatch watch(folder_, false);
  DelayedSignal watchdog(SIGTERM, kPatience);
  const std::string bytes = testBytes(4096, 11);
  // Even rounds write the writer's own name with the same bytes again; odd rounds a new name.
  const auto nameOf = [](int writer, int round) {
    const std::string tag = std::to_string(writer);
    return round % 2 == 0 ? "again_" + tag + ".jpg"
                          : "new_" + tag + "_" + std::to_string(round) + ".jpg";
  };
  std::mutex mutex;
  std::condition_variable takenOne;
  std::vector<std::vector<std::string>> taken(kWriters);
  std::string skipped;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round) {
        writeWhole(in(nameOf(w, round)), bytes);
        std::unique_lock<std::mutex> lock(mutex);
        // A writer waits until it has round + 1 reports, so it has at most one unreported picture
        // at any time.
        const auto done = [&] { return static_cast<int>(taken[w].size()) > round; };
        // On timeout, the first unreported name is kept and SIGTERM ends next(), which breaks the
        // main loop.
        if (!takenOne.wait_for(lock, kRoundPatience, done)) {
          if (skipped.empty()) skipped = nameOf(w, round);
          ::kill(::getpid(), SIGTERM);  // ends next()
          return;
        }
      }
    });
  }
  // The loop ends after all 2000 reports or at the first nullopt.
  for (int total = 0; total < kWriters * kRounds; ++total) {
    const std::optional<std::string> path = watch.next();
    if (!path) break;
    const std::string name = fs::path(*path).filename().string();
    // The writer is the digit after the first underscore: again_3.jpg and new_3_17.jpg both give
    // 3. This holds only while kWriters is at most 10.
    const int writer = name[name.find('_') + 1] - '0';
    {
      std::lock_guard<std::mutex> lock(mutex);
      taken[writer].push_back(name);
    }
    takenOne.notify_all();
  }
  for (std::thread& writer : writers) writer.join();
  ASSERT_EQ(skipped, "") << "never taken";
  for (int w = 0; w < kWriters; ++w) {
    // Per writer, the order must match the rounds exactly, so a rewrite of the same name is
    // neither lost nor reported twice.
    ASSERT_EQ(taken[w].size(), static_cast<size_t>(kRounds)) << "writer " << w;
    for (int round = 0; round < kRounds; ++round) {
      ASSERT_EQ(taken[w][round], nameOf(w, round)) << "writer " << w << ", round " << round;
    }
  }
}

// The close event of one writer can be read while another still holds the file open for writing;
// that one's close brings no event to the folder when it wrote through a name elsewhere, as a
// writer's close can also come before the kernel has dropped its write count.
TEST_F(FolderWatchTest, TakesAPictureWhoseLastWriterClosedAfterTheCloseEvent) {
  // A 15 s watchdog, checked by fired() at the end, shows that next() returned on its own.
  FolderWatch watch(folder_, false);
  DelayedSignal watchdog(SIGTERM, 15s);
  fs::create_directories(area_.path("elsewhere"));
  const std::string other = area_.path("elsewhere/held.jpg");
  writeWhole(other, testBytes(kPictureBytes, 12));
  // This descriptor keeps the file open for writing through the name elsewhere, which is
  // hard-linked into the folder below.
  const int held = ::open(other.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  fs::create_hard_link(other, in("held.jpg"));
  // This write through the folder's name closes and raises an event while held still has the file
  // open. The later close of held raises no event in the folder.
  writeWhole(in("held.jpg"), testBytes(kPictureBytes, 13));
  std::thread closer([held] {
    std::this_thread::sleep_for(100ms);
    ::close(held);
  });
  const std::optional<std::string> taken = watch.next();
  closer.join();
  EXPECT_EQ(taken, in("held.jpg"));
  EXPECT_FALSE(watchdog.fired());
}

// The parameter is the newOnly flag.
class FolderWatchAtStart : public FolderWatchTest, public ::testing::WithParamInterface<bool> {};

// a_growing.jpg is half-written and still open when the watch starts. In both modes it must be
// reported once closed, with all its bytes. b_done.jpg is reported first only without newOnly.
TEST_P(FolderWatchAtStart, WaitsForAPictureStillBeingWrittenAtStart) {
  const bool newOnly = GetParam();
  const std::string bytes = testBytes(kPictureBytes, 9);
  std::ofstream growing(in("a_growing.jpg"), std::ios::binary);
  growing.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
  growing.flush();
  put("b_done.jpg");
  FolderWatch watch(folder_, newOnly);
  DelayedSignal watchdog(SIGTERM, kPatience);
  if (!newOnly) EXPECT_EQ(watch.next(), in("b_done.jpg"));
  growing.write(bytes.data() + bytes.size() / 2,
                static_cast<std::streamsize>(bytes.size() - bytes.size() / 2));
  growing.close();
  EXPECT_EQ(watch.next(), in("a_growing.jpg"));
  EXPECT_TRUE(readFile(in("a_growing.jpg")) == bytes);
}

// Names the cases All and NewOnly.
INSTANTIATE_TEST_SUITE_P(FolderWatch, FolderWatchAtStart, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "NewOnly" : "All"; });

// taken says whether the name must be reported. If it is false, the sentinel written after it
// comes first.
struct NameCase {
  const char* name;
  bool taken;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class FolderWatchNames : public FolderWatchTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FolderWatchNames, TakesPicturesAndIgnoresTheRest) {
  FolderWatch watch(folder_, false);
  DelayedSignal watchdog(SIGTERM, kPatience);
  put(GetParam().name);
  put("zz_sentinel.png");
  EXPECT_EQ(watch.next(), in(GetParam().taken ? GetParam().name : "zz_sentinel.png"));
}

// Extensions match regardless of case, and only the last one counts (a.b.png). Hidden names and
// trailing temporary suffixes are never reported.
const NameCase kNameCases[] = {
    {"shot.jpg", true},
    {"SHOT.JPG", true},
    {"shot.jpeg", true},
    {"shot.Png", true},
    {"shot.bmp", true},
    {"shot.tif", true},
    {"shot.tiff", true},
    {"a.b.png", true},
    {"notes.txt", false},
    {"shot", false},
    {"jpg", false},
    {".shot.jpg", false},
    {"shot.jpg.tmp", false},
    {"shot.jpg.part", false},
    {"shot.jpg.PART", false},
    {"shot.jpg~", false},
    {"shot.jpg.crdownload", false},
};

INSTANTIATE_TEST_SUITE_P(FolderWatch, FolderWatchNames, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                           std::string label;
                           for (char c : std::string(info.param.name)) {
                             label += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return label + "_" + std::to_string(info.index);
                         });

// A folder named album.jpg is moved in; the sentinel must be the first thing reported.
TEST_F(FolderWatchTest, IgnoresFoldersWithPictureNames) {
  FolderWatch watch(folder_, false);
  DelayedSignal watchdog(SIGTERM, kPatience);
  fs::create_directory(area_.path("pictures/album.jpg"));
  fs::rename(area_.path("pictures/album.jpg"), in("album.jpg"));
  put("sentinel.jpg");
  EXPECT_EQ(watch.next(), in("sentinel.jpg"));
}

// A flood of events beyond the kernel's queue loses the picture's own event.
TEST_F(FolderWatchTest, FindsPicturesWhoseEventsWereLost) {
  // Reads the kernel's inotify queue size. The test is skipped when the size is unreadable or
  // above 100000, which keeps the flood loop bounded.
  const std::optional<std::string> limitText = readFile("/proc/sys/fs/inotify/max_queued_events");
  const long limit = limitText ? std::stol(*limitText) : 0;
  if (limit <= 0 || limit > 100000) GTEST_SKIP() << "queue limit " << limit;
  put("old.jpg");
  // newOnly is set, so recovering from the overflow must not bring back old.jpg.
  FolderWatch watch(folder_, true);
  DelayedSignal watchdog(SIGTERM, kPatience);
  // Opened for writing and closed, two names in turn: the kernel merges a repeat of the event
  // just before.
  for (long i = 0; i <= limit; ++i) {
    ::close(::open(in(i % 2 ? "flood_a.txt" : "flood_b.txt").c_str(),
                   O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  // The flood (limit + 1 events, alternating names so none are merged) has overflowed the queue
  // before this write, so its event may be lost and the picture must be found some other way.
  put("new.jpg");
  EXPECT_EQ(watch.next(), in("new.jpg"));
  put("sentinel.jpg");
  EXPECT_EQ(watch.next(), in("sentinel.jpg"));  // not old.jpg, which was there at start
}

class FolderWatchSignal : public FolderWatchTest, public ::testing::WithParamInterface<int> {};

// Counts calls to the handler installed before the watch; tests read and reset it.
int g_previousHandlerCalls = 0;
extern "C" void countCall(int) { ++g_previousHandlerCalls; }

// While the watch exists, its stop signal must not reach the counting handler (count stays 0).
// After the watch is destroyed, raise() must reach it exactly once.
TEST_P(FolderWatchSignal, EndsTheWatchAndRestoresThePreviousHandler) {
  struct sigaction counting = {};
  counting.sa_handler = countCall;
  sigemptyset(&counting.sa_mask);
  struct sigaction original = {};
  ASSERT_EQ(::sigaction(GetParam(), &counting, &original), 0);
  g_previousHandlerCalls = 0;
  {
    FolderWatch watch(folder_, false);
    DelayedSignal stop(GetParam(), 200ms);  // while next() waits
    EXPECT_EQ(watch.next(), std::nullopt);
    EXPECT_TRUE(stop.fired());
    put("late.jpg");
    EXPECT_EQ(watch.next(), std::nullopt);  // the stop stays
  }
  // The raise below must reach the counting handler again, so the watch must have put it back.
  EXPECT_EQ(g_previousHandlerCalls, 0);
  ::raise(GetParam());
  EXPECT_EQ(g_previousHandlerCalls, 1);
  ::sigaction(GetParam(), &original, nullptr);
}

// b.jpg is still waiting when the signal arrives, yet next() returns nullopt.
TEST_P(FolderWatchSignal, WinsOverPicturesWaitingToBeTaken) {
  put("a.jpg");
  put("b.jpg");
  FolderWatch watch(folder_, false);
  EXPECT_EQ(watch.next(), in("a.jpg"));
  ::raise(GetParam());
  EXPECT_EQ(watch.next(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(FolderWatch, FolderWatchSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "INT" : "TERM"; });

// A second watch is refused with logic_error while the first one is alive.
TEST_F(FolderWatchTest, AllowsOneWatchAtATime) {
  FolderWatch watch(folder_, false);
  EXPECT_THROW(FolderWatch(folder_, false), std::logic_error);
}

// messagePart is text that the error message must contain besides the folder path.
struct ErrorCase {
  const char* label;
  const char* folder;  // below the area's root
  const char* messagePart;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.label; }

class FolderWatchError : public FolderWatchTest, public ::testing::WithParamInterface<ErrorCase> {};

// a_file is created so that the a_file case names a plain file rather than a missing path.
TEST_P(FolderWatchError, NamesTheFolderAndTheProblem) {
  area_.writeFile("a_file", "not a folder");
  const std::string folder = area_.path(GetParam().folder);
  try {
    FolderWatch watch(folder, false);
    FAIL() << "no ProcedureError";
  } catch (const ProcedureError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(folder), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().messagePart), std::string::npos) << message;
  }
}

// A missing parent gives the same message as a missing folder.
const ErrorCase kErrorCases[] = {
    {"missing", "none", "no such folder"},
    {"missing_parent", "none/deeper", "no such folder"},
    {"a_file", "a_file", "not a folder"},
};

INSTANTIATE_TEST_SUITE_P(FolderWatch, FolderWatchError, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The limit is restored before the check, so a missing throw leaves the message empty and fails
// the check.
TEST_F(FolderWatchTest, RunningOutOfDescriptorsIsAnErrorNamingTheFolder) {
  rlimit original = {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  // The lowest free descriptor becomes the limit, so that no new one can be opened.
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit tight = original;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::string message;
  try {
    FolderWatch watch(folder_, false);
  } catch (const ProcedureError& error) {
    message = error.what();
  }
  ::setrlimit(RLIMIT_NOFILE, &original);
  EXPECT_NE(message.find("cannot watch the folder " + folder_), std::string::npos) << message;
}

struct GoneCase {
  const char* label;
  bool moved;  // else removed
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.label; }

class FolderWatchGone : public FolderWatchTest, public ::testing::WithParamInterface<GoneCase> {};

// Removing the folder or renaming it away must make next() throw an error that names the original
// path.
TEST_P(FolderWatchGone, IsAnErrorNamingTheFolder) {
  FolderWatch watch(folder_, false);
  DelayedSignal watchdog(SIGTERM, kPatience);
  if (GetParam().moved) {
    fs::rename(folder_, area_.path("elsewhere"));
  } else {
    fs::remove_all(folder_);
  }
  try {
    watch.next();
    FAIL() << "no ProcedureError";
  } catch (const ProcedureError& error) {
    EXPECT_NE(std::string(error.what()).find(folder_), std::string::npos) << error.what();
  }
}

const GoneCase kGoneCases[] = {{"removed", false}, {"moved_away", true}};

INSTANTIATE_TEST_SUITE_P(FolderWatch, FolderWatchGone, ::testing::ValuesIn(kGoneCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tallen
