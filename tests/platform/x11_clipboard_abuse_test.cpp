// The background clipboard owner under abuse, against a private Xvfb: many
// copies in a row, files that change under it, clients that ask for
// everything and never read, and pastes that race its start-up. Every wait
// is for an event (an X event, a process's end through its pidfd), each with
// a deadline, so that a fault fails the test instead of hanging it.
#if ZEMBO_HAVE_X11

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/bmp_codec.h"
#include "platform/png_writer.h"
#include "platform/streams.h"
#include "platform/x11/x11_clipboard.h"
#include "support/reference_image.h"
#include "support/run_program.h"
#include "support/xvfb.h"

// Xlib last: its macros (None, Bool, ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

namespace zembo {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ProcessesWithArgument;
using testing::RunProgram;
using testing::SamplePath;

constexpr auto kAnswerWait = std::chrono::seconds(30);

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits for a child of ours to end, by its pidfd, and reaps it: its exit code
// (128 + signal number when a signal ended it), or nullopt when it is still
// running at the deadline. The serving processes become our children when
// the zembo that forked them ends: the suite makes this process their
// subreaper.
std::optional<int> WaitForChildExit(pid_t pid, std::chrono::milliseconds timeout) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  if (pidfd >= 0) {
    const auto deadline = Clock::now() + timeout;
    int ready;
    do {
      pollfd end{pidfd, POLLIN, 0};
      ready = ::poll(&end, 1, MillisecondsLeft(deadline));
    } while (ready < 0 && errno == EINTR);
    ::close(pidfd);
    if (ready == 0) return std::nullopt;
    ended = ready > 0;
  }
  // Once the pidfd has told of the end, reaping does not wait.
  int status = 0;
  const pid_t reaped = ::waitpid(pid, &status, ended ? 0 : WNOHANG);
  if (reaped == 0) return std::nullopt;
  if (reaped != pid) return -1;  // not ours: reported as a failure
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The open descriptors of a process, each with what it leads to.
std::vector<std::string> OpenDescriptors(pid_t pid) {
  std::vector<std::string> open;
  std::error_code error;
  const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    std::error_code unreadable;
    open.push_back(entry.path().filename().string() + " -> " +
                   std::filesystem::read_symlink(entry.path(), unreadable).string());
  }
  return open;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// A pasting program of our own: it asks as many requests at once as a test
// wants, reads INCR transfers, or stops reading them.
class Client {
 public:
  explicit Client(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = Intern("CLIPBOARD");
    incr_ = Intern("INCR");
  }
  ~Client() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return display_ != nullptr; }
  Display* Connection() const { return display_; }
  Window Id() const { return window_; }
  Atom Clipboard() const { return clipboard_; }
  Atom Intern(const std::string& name) { return XInternAtom(display_, name.c_str(), False); }
  // Asks to hear of every new owner of CLIPBOARD; the type of those events,
  // or nothing without the extension.
  std::optional<int> WatchOwnerChanges() {
    int fixesEvent = 0, fixesError = 0;
    if (!XFixesQueryExtension(display_, &fixesEvent, &fixesError)) return std::nullopt;
    XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), clipboard_, XFixesSetSelectionOwnerNotifyMask);
    ownerChanged_ = fixesEvent + XFixesSelectionNotify;
    return ownerChanged_;
  }
  // After Own(), with owner changes watched: waits until another program
  // takes the clipboard from this client. Changes reported before this
  // client's own take are passed over: they tell of an owner that is gone
  // (another program's copy that came in while this one read an answer).
  bool TakenFromMe(Clock::time_point deadline) {
    bool mine = false;
    auto taken = Next(
        [&](const XEvent& e) {
          if (e.type != ownerChanged_) return false;
          const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
          if (notify.selection != clipboard_) return false;
          if (notify.owner == window_) mine = true;
          return mine && notify.owner != window_ && notify.owner != None;
        },
        deadline);
    return taken.has_value();
  }

  void Ask(Atom target, Atom property) {
    XConvertSelection(display_, clipboard_, target, property, window_, CurrentTime);
  }
  // On return the server has passed every request so far on to the owner.
  void Sync() { XSync(display_, False); }

  // The next event that matches, waiting on the connection until the
  // deadline; the events before it are dropped.
  std::optional<XEvent> Next(const std::function<bool(const XEvent&)>& match, Clock::time_point deadline) {
    XFlush(display_);
    while (true) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (match(event)) return event;
      }
      if (MillisecondsLeft(deadline) == 0) return std::nullopt;
      pollfd input{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&input, 1, MillisecondsLeft(deadline));
    }
  }

  // The answers to requests for these targets (each asked once): the
  // property of each SelectionNotify, None for a refusal; nullopt when not
  // all came by the deadline.
  std::optional<std::map<Atom, Atom>> Answers(const std::vector<Atom>& targets, Clock::time_point deadline) {
    std::map<Atom, Atom> answers;
    while (answers.size() < targets.size()) {
      auto event = Next([](const XEvent& e) { return e.type == SelectionNotify; }, deadline);
      if (!event) return std::nullopt;
      if (std::find(targets.begin(), targets.end(), event->xselection.target) != targets.end())
        answers[event->xselection.target] = event->xselection.property;
    }
    return answers;
  }

  struct Property {
    Atom type = None;
    int format = 0;
    std::string bytes;                  // format 8
    std::vector<unsigned long> values;  // format 32
  };
  Property Read(Atom property, bool remove) {
    Property p;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, window_, property, 0, 1 << 26, remove ? True : False, AnyPropertyType, &p.type,
                       &p.format, &count, &after, &data);
    if (data != nullptr) {
      if (p.format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        p.values.assign(values, values + count);
      } else if (p.format == 8) {
        p.bytes.assign(reinterpret_cast<char*>(data), count);
      }
      XFree(data);
    }
    return p;
  }
  void WriteAtoms(Atom property, Atom type, const std::vector<Atom>& atoms) {
    XChangeProperty(display_, window_, property, type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  }

  // The data of an answered request, whole: read at once, or piece by piece
  // when it comes INCR. nullopt when a piece does not come by the deadline.
  std::optional<std::string> Receive(Atom property, Clock::time_point deadline) {
    Property first = Read(property, true);  // for INCR, the deletion asks for the first piece
    if (first.type != incr_) return first.bytes;
    std::string data;
    while (true) {
      auto piece = Next(
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property &&
                   e.xproperty.state == PropertyNewValue;
          },
          deadline);
      if (!piece) return std::nullopt;
      Property part = Read(property, true);
      if (part.bytes.empty()) return data;
      data += part.bytes;
    }
  }

  // Every target asked at once, each into a property of its own; the data of
  // each answer, nullopt for a refusal. Empty when not all answers came.
  std::map<std::string, std::optional<std::string>> PasteAll(const std::vector<std::string>& targets,
                                                             const std::function<void()>& meanwhile = {}) {
    const auto deadline = Clock::now() + kAnswerWait;
    std::vector<Atom> atoms;
    for (const std::string& target : targets) {
      atoms.push_back(Intern(target));
      Ask(atoms.back(), Intern("ZEMBO_ABUSE_" + target));
    }
    Sync();
    if (meanwhile) meanwhile();
    std::map<std::string, std::optional<std::string>> pasted;
    auto answers = Answers(atoms, deadline);
    if (!answers) return pasted;
    for (size_t i = 0; i < targets.size(); ++i) {
      Atom property = (*answers)[atoms[i]];
      pasted[targets[i]] = property == None ? std::nullopt : Receive(property, deadline);
    }
    return pasted;
  }
  std::optional<std::string> Paste(const std::string& target) {
    auto pasted = PasteAll({target});
    return pasted.empty() ? std::nullopt : pasted[target];
  }

  // Takes the selection over, as a program that copies does.
  bool Own(Atom selection) {
    XSetSelectionOwner(display_, selection, window_, CurrentTime);
    return XGetSelectionOwner(display_, selection) == window_;
  }

 private:
  Display* display_;
  Window window_ = 0;
  Atom clipboard_ = None;
  Atom incr_ = None;
  int ownerChanged_ = -1;  // the owner-change event's type, once watched
};

class X11ClipboardAbuseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The serving processes are orphaned by design; as their subreaper this
    // process learns how each one ended.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    server_ = new testing::PrivateXServer;
    if (!server_->Start(&skipReason_)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    // Every serving process ends with the server's connection.
    delete server_;
    server_ = nullptr;
    for (pid_t owner : owners_) WaitForChildExit(owner, std::chrono::seconds(10));
    owners_.clear();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  void SetUp() override {
    if (server_ == nullptr || !server_->Running()) GTEST_SKIP() << skipReason_;
    tag_ = std::to_string(::getpid());
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = std::filesystem::temp_directory_path() / ("zembo-abuse-" + tag_ + "-" + test);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::vector<std::string> Env() const { return {server_->DisplayVariable()}; }

  // zembo FILE; the serving process it leaves is recorded, and answered.
  pid_t Copy(const std::string& file) {
    auto r = RunProgram("zembo", {file}, Env());
    EXPECT_EQ(r.exitCode, 0) << file << "\n" << r.err;
    EXPECT_EQ(r.out + r.err, "");
    return OwnerOf(file);
  }
  // The serving process that has the file's name among its arguments (-1 when there is none or several).
  pid_t OwnerOf(const std::string& file) {
    std::vector<pid_t> owners = ProcessesWithArgument(file);
    EXPECT_EQ(owners.size(), 1u) << "one serving process for " << file;
    if (owners.size() != 1) return -1;
    owners_.push_back(owners[0]);
    return owners[0];
  }
  // The owner's end: it must come by the deadline, with exit code 0.
  void ExpectEnded(pid_t owner, std::chrono::milliseconds timeout, const std::string& what) {
    if (owner <= 0) return;
    std::optional<int> code = WaitForChildExit(owner, timeout);
    EXPECT_EQ(code, std::optional<int>(0)) << what << (code ? ": ended badly" : ": still running");
    if (code) std::erase(owners_, owner);
  }

  std::string Converted(const std::string& input, const std::string& outputName) {
    std::string output = (dir_ / outputName).string();
    auto r = RunProgram("zembo-convert", {input, output});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Text(ReadFileBytes(output));
  }
  std::string CopyOfSample(const std::string& sample, const std::string& name) {
    std::filesystem::path path = dir_ / name;
    std::filesystem::copy_file(SamplePath(sample), path, std::filesystem::copy_options::overwrite_existing);
    return path.string();
  }
  static std::vector<uint8_t> Pixels(const std::string& png) {
    return testing::ReadPngBytes(std::vector<uint8_t>(png.begin(), png.end())).pixels;
  }

  static testing::PrivateXServer* server_;
  static std::string skipReason_;
  static std::vector<pid_t> owners_;  // serving processes not yet reaped
  pid_t previousOwner_ = -1;
  std::string tag_;
  std::filesystem::path dir_;
};

testing::PrivateXServer* X11ClipboardAbuseTest::server_ = nullptr;
std::string X11ClipboardAbuseTest::skipReason_;
std::vector<pid_t> X11ClipboardAbuseTest::owners_;

// What a copied sample pastes as: its own bytes under its own type, if it
// has one; the converter's BMP; a PNG of the converter's pixels.
struct Expected {
  std::string ownType, ownBytes, bmp;
  std::vector<uint8_t> pixels;
};

// Each copy ends the serving process of the one before (with exit code 0);
// the pastes between them get what was copied last; and no copy leaves an
// open descriptor to the next: every serving process holds the same few.
TEST_F(X11ClipboardAbuseTest, TwoHundredCopiesInARowLeaveOneOwnerAndNoDescriptorsBehind) {
  const char* samples[] = {"png/z00n2c08.png", "bmp/pal8.bmp", "gif/mspaint_10x10.gif", "jpeg/dnl_marker.jpg",
                           "tga/CTC24.TGA"};
  std::vector<Expected> expected;
  for (const char* sample : samples) {
    Expected e;
    e.ownType = OwnPictureType(ReadFileBytes(SamplePath(sample)));
    e.ownBytes = Text(ReadFileBytes(SamplePath(sample)));
    e.bmp = Converted(SamplePath(sample), "expected.bmp");
    e.pixels = Pixels(Converted(SamplePath(sample), "expected.png"));
    expected.push_back(e);
  }
  Client client(server_->DisplayName());
  ASSERT_TRUE(client.Connected());

  const std::string marker = "copy-" + tag_ + "-";
  pid_t previous = -1;
  std::vector<std::string> firstDescriptors;
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE("copy " + std::to_string(i));
    const size_t which = static_cast<size_t>(i) % std::size(samples);
    const std::string sample = samples[which];
    const std::string file = CopyOfSample(sample, marker + std::to_string(i) + sample.substr(sample.rfind('.')));
    const pid_t owner = Copy(file);
    ASSERT_GT(owner, 0);
    ExpectEnded(previous, std::chrono::seconds(20), "the owner before");
    previous = owner;

    // A paste between every two copies; its target changes from one to the next.
    const Expected& e = expected[which];
    switch (i % 4) {
      case 0:
        EXPECT_NE(client.Paste("TARGETS"), std::nullopt);
        break;
      case 1:
        EXPECT_EQ(client.Paste("text/uri-list"), FileUri(file) + "\r\n");
        break;
      case 2:
        if (!e.ownType.empty()) {
          EXPECT_TRUE(client.Paste(e.ownType) == e.ownBytes) << e.ownType;
        } else {
          auto png = client.Paste("image/png");
          ASSERT_TRUE(png.has_value());
          EXPECT_EQ(Pixels(*png), e.pixels);
        }
        break;
      case 3:
        EXPECT_TRUE(client.Paste("image/bmp") == e.bmp);
        break;
    }
    // Answered once: the owner is serving, its start-up descriptors closed.
    std::vector<std::string> descriptors = OpenDescriptors(owner);
    if (firstDescriptors.empty()) firstDescriptors = descriptors;
    ASSERT_EQ(descriptors.size(), firstDescriptors.size()) << Joined(descriptors);
  }
  EXPECT_EQ(firstDescriptors.size(), 4u) << Joined(firstDescriptors);  // standard streams, X connection

  // The last one alone is left; many more pastes of everything leave it the descriptors it had.
  EXPECT_EQ(ProcessesWithArgument(marker), std::vector<pid_t>{previous});
  const std::vector<std::string> targets{"TARGETS", "TIMESTAMP", "image/png", "image/bmp", "text/uri-list",
                                         "x-special/gnome-copied-files", "application/x-kde-cutselection"};
  for (int round = 0; round < 30; ++round) {
    auto pasted = client.PasteAll(targets);
    ASSERT_EQ(pasted.size(), targets.size()) << "round " << round;
    for (const auto& [target, bytes] : pasted) EXPECT_TRUE(bytes.has_value()) << target;
  }
  EXPECT_EQ(OpenDescriptors(previous).size(), firstDescriptors.size()) << Joined(OpenDescriptors(previous));

  ASSERT_TRUE(client.Own(client.Clipboard()));
  ExpectEnded(previous, std::chrono::seconds(20), "the last owner, once the clipboard is taken");
  EXPECT_TRUE(ProcessesWithArgument(marker).empty());
}

// The owner keeps what was copied: pastes asked just before the file is
// replaced, rewritten in place or deleted, and pastes after, get the copied
// file's bytes and picture, and the file list still names the path.
TEST_F(X11ClipboardAbuseTest, PastesGetWhatWasCopiedWhenTheFileChangesOrGoes) {
  struct Sample {
    const char* copied;
    const char* replacement;
  } samples[] = {
      {"png/z00n2c08.png", "png/basn3p04.png"},
      {"jpeg/dnl_marker.jpg", "jpeg/hopper_baseline_420.jpg"},
      {"gif/mspaint_10x10.gif", "gif/diagonal_interlaced_mcs2.gif"},
      {"bmp/pal8.bmp", "bmp/rgb24.bmp"},
  };
  enum class Change { replaced, rewritten, deleted };
  const std::pair<Change, const char*> changes[] = {
      {Change::replaced, "replaced"}, {Change::rewritten, "rewritten"}, {Change::deleted, "deleted"}};
  Client client(server_->DisplayName());
  ASSERT_TRUE(client.Connected());
  int round = 0;
  for (const Sample& sample : samples) {
    for (const auto& [change, what] : changes) {
      SCOPED_TRACE(std::string(sample.copied) + ", " + what);
      const std::string extension = std::string(sample.copied).substr(std::string(sample.copied).rfind('.'));
      const std::string file = CopyOfSample(sample.copied, "kept-" + std::to_string(round++) + extension);
      const std::string ownType = OwnPictureType(ReadFileBytes(file));
      const std::string ownBytes = Text(ReadFileBytes(file));
      const std::string bmp = Converted(file, "expected.bmp");
      const std::vector<uint8_t> pixels = Pixels(Converted(file, "expected.png"));
      const std::string replacement = Text(ReadFileBytes(SamplePath(sample.replacement)));
      ASSERT_NE(replacement, ownBytes);
      const pid_t owner = Copy(file);
      ASSERT_GT(owner, 0);

      auto changeFile = [&, change = change] {
        if (change == Change::replaced) {
          WriteFileBytes(file + ".new", std::vector<uint8_t>(replacement.begin(), replacement.end()));
          std::filesystem::rename(file + ".new", file);
        } else if (change == Change::rewritten) {
          WriteFileBytes(file, std::vector<uint8_t>(replacement.begin(), replacement.end()));
        } else {
          std::filesystem::remove(file);
        }
      };
      std::vector<std::string> targets{"image/png", "image/bmp", "text/uri-list"};
      if (!ownType.empty() && ownType != "image/png") targets.push_back(ownType);
      // Asked before the change, answered before or after it; then asked again.
      for (bool during : {true, false}) {
        auto pasted = client.PasteAll(targets, during ? changeFile : std::function<void()>{});
        ASSERT_EQ(pasted.size(), targets.size()) << (during ? "during" : "after") << ": no answer";
        for (const auto& [target, bytes] : pasted) {
          SCOPED_TRACE(target + (during ? " during the change" : " after it"));
          ASSERT_TRUE(bytes.has_value());
          if (target == ownType) {
            EXPECT_TRUE(*bytes == ownBytes);
          } else if (target == "image/png") {
            EXPECT_EQ(Pixels(*bytes), pixels);
          } else if (target == "image/bmp") {
            EXPECT_TRUE(*bytes == bmp);
          } else {
            EXPECT_EQ(*bytes, FileUri(file) + "\r\n");
          }
        }
      }
      // The change did happen.
      EXPECT_EQ(std::filesystem::exists(file), change != Change::deleted);
      ExpectEnded(previousOwner_, std::chrono::seconds(20), "the owner before");
      previousOwner_ = owner;
    }
  }
}

// Clients that ask for every target at once, in one MULTIPLE and in many
// requests, and never read what comes INCR: another client's paste is served
// meanwhile, whole, while their transfers still wait; and once the clipboard
// is taken the owner gives them up after their timeout and ends normally.
TEST_F(X11ClipboardAbuseTest, ClientsThatAskForEverythingAndNeverReadHoldUpNobody) {
  // Noise: the PNG file and its BMP are both larger than one piece of a transfer.
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(2000, 1000);
  uint32_t state = 12345;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (size_t i = 0; i < bitmap.RowStride(); ++i) {
      state = state * 1103515245u + 12345u;
      row[i] = static_cast<uint8_t>(state >> 24);
    }
  }
  const std::vector<uint8_t> png = EncodePNG(bitmap, TPNGEffort::quick);
  ASSERT_GT(png.size(), 5'000'000u);
  const std::string file = (dir_ / ("noise-" + tag_ + ".png")).string();
  WriteFileBytes(file, png);
  const std::string bmp = Converted(file, "noise.bmp");
  const pid_t owner = Copy(file);
  ASSERT_GT(owner, 0);

  const std::vector<std::string> names{"TARGETS", "TIMESTAMP", "MULTIPLE", "image/png", "image/bmp",
                                       "text/uri-list", "x-special/gnome-copied-files",
                                       "application/x-kde-cutselection"};
  Client greedy(server_->DisplayName()), flood(server_->DisplayName()), paster(server_->DisplayName());
  ASSERT_TRUE(greedy.Connected() && flood.Connected() && paster.Connected());
  const Atom incr = greedy.Intern("INCR"), multiple = greedy.Intern("MULTIPLE");
  const auto deadline = Clock::now() + kAnswerWait;

  // Every target in one MULTIPLE (MULTIPLE itself too, which is refused).
  std::vector<Atom> pairs;
  for (const std::string& name : names) pairs.insert(pairs.end(), {greedy.Intern(name), greedy.Intern("ZEMBO_M_" + name)});
  const Atom pairList = greedy.Intern("ZEMBO_M_PAIRS");
  greedy.WriteAtoms(pairList, greedy.Intern("ATOM_PAIR"), pairs);
  greedy.Ask(multiple, pairList);
  auto answer = greedy.Answers({multiple}, deadline);
  ASSERT_TRUE(answer.has_value()) << "no answer to MULTIPLE";
  ASSERT_EQ((*answer)[multiple], pairList);
  const auto stalledSince = Clock::now();
  std::vector<Atom> converted = pairs;
  converted[5] = None;  // MULTIPLE within MULTIPLE
  std::vector<unsigned long> written = greedy.Read(pairList, false).values;
  EXPECT_EQ(written, std::vector<unsigned long>(converted.begin(), converted.end()));
  const Atom stalledPng = greedy.Intern("ZEMBO_M_image/png"), stalledBmp = greedy.Intern("ZEMBO_M_image/bmp");
  EXPECT_EQ(greedy.Read(stalledPng, false).type, incr);
  EXPECT_EQ(greedy.Read(stalledBmp, false).type, incr);

  // Many requests at once from another client that reads nothing at all, not even the answers.
  for (int i = 0; i < 120; ++i)
    flood.Ask(flood.Intern(names[static_cast<size_t>(i) % names.size()]), flood.Intern("ZEMBO_F" + std::to_string(i)));
  flood.Sync();  // with the owner before the paste below is asked

  auto pasted = paster.PasteAll({"image/bmp", "image/png", "text/uri-list"});
  ASSERT_EQ(pasted.size(), 3u) << "the paste got no answer";
  EXPECT_TRUE(pasted["image/bmp"] == bmp);
  EXPECT_TRUE(pasted["image/png"] == Text(png));
  EXPECT_EQ(pasted["text/uri-list"], FileUri(file) + "\r\n");

  // Served meanwhile, not after the stalled transfers were given up: the
  // one of image/png is still held, so deleting its property now brings its
  // next piece. This tells only while the transfer is younger than its
  // timeout (5 s): a machine so loaded that the paste took longer cannot.
  if (Clock::now() - stalledSince < std::chrono::seconds(3)) {
    greedy.Read(stalledPng, true);
    auto piece = greedy.Next(
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.atom == stalledPng && e.xproperty.state == PropertyNewValue;
        },
        deadline);
    ASSERT_TRUE(piece.has_value()) << "the stalled transfer was given up before the paste was served";
    const std::string first = greedy.Read(stalledPng, false).bytes;
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(Text(png).compare(0, first.size(), first) == 0) << "the file's first piece";
  } else {
    std::cout << "The paste took longer than 3 s: whether the stalled transfers were still held is not told.\n";
  }

  // Taken over, the owner waits no longer than the stalled transfers' timeout.
  ASSERT_TRUE(paster.Own(paster.Clipboard()));
  ExpectEnded(owner, std::chrono::seconds(30), "the owner, with stalled transfers, once the clipboard is taken");
}

// A paste asked the moment the selection changes hands, while the serving
// process is still being made, waits for it and gets the whole data, also a
// PNG still being encoded and a BMP that comes INCR.
TEST_F(X11ClipboardAbuseTest, PasteAsSoonAsTheOwnerChangesGetsTheWholeData) {
  Client watcher(server_->DisplayName());
  ASSERT_TRUE(watcher.Connected());
  const std::optional<int> ownerChanged = watcher.WatchOwnerChanges();
  ASSERT_TRUE(ownerChanged);

  // A picture whose PNG takes a while to make and whose BMP is larger than one piece.
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(1600, 1200);
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (size_t i = 0; i < bitmap.RowStride(); ++i) row[i] = static_cast<uint8_t>(i / 7 + y / 3 + (i * y) % 5);
  }
  const std::string large = (dir_ / "large.bmp").string();
  WriteFileBytes(large, EncodeBMP(bitmap));
  const std::string samples[] = {SamplePath("bmp/rgb24.bmp"), SamplePath("png/z00n2c08.png"), large};
  pid_t previous = -1;
  for (int round = 0; round < 9; ++round) {
    const std::string& sample = samples[round % 3];
    SCOPED_TRACE(sample + ", round " + std::to_string(round));
    const std::string extension = sample.substr(sample.rfind('.'));
    const std::string file = (dir_ / ("startup-" + tag_ + "-" + std::to_string(round) + extension)).string();
    std::filesystem::copy_file(sample, file);
    const std::string ownType = OwnPictureType(ReadFileBytes(file));
    const std::string bmp = Converted(file, "expected.bmp");
    const std::vector<uint8_t> pixels = Pixels(Converted(file, "expected.png"));

    ASSERT_TRUE(watcher.Own(watcher.Clipboard()));
    ExpectEnded(previous, std::chrono::seconds(20), "the owner before");
    testing::RunningTool zembo({testing::ProgramPath("zembo"), file}, Env());
    ASSERT_TRUE(watcher.TakenFromMe(Clock::now() + kAnswerWait)) << "zembo did not take the clipboard";
    auto pasted = watcher.PasteAll({"image/png", "image/bmp", "text/uri-list"});
    ASSERT_EQ(pasted.size(), 3u) << "no answer";
    ASSERT_TRUE(pasted["image/png"].has_value());
    if (ownType == "image/png")
      EXPECT_TRUE(*pasted["image/png"] == Text(ReadFileBytes(file)));
    else
      EXPECT_EQ(Pixels(*pasted["image/png"]), pixels);
    EXPECT_TRUE(pasted["image/bmp"] == bmp);
    EXPECT_EQ(pasted["text/uri-list"], FileUri(file) + "\r\n");

    auto r = zembo.Finish(std::chrono::seconds(30));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    previous = OwnerOf(file);
  }
  ASSERT_TRUE(watcher.Own(watcher.Clipboard()));
  ExpectEnded(previous, std::chrono::seconds(20), "the last owner");
}

// A paste asked the moment the selection changes hands, and another program
// that copies right after it, both while the serving process is still being
// made: the paste is answered, with the data (its program would wait for an
// answer to the end), and the serving process then ends.
TEST_F(X11ClipboardAbuseTest, PasteAskedJustBeforeAnotherProgramCopiesDuringStartUpIsAnswered) {
  Client watcher(server_->DisplayName()), other(server_->DisplayName());
  ASSERT_TRUE(watcher.Connected() && other.Connected());
  const std::optional<int> ownerChanged = watcher.WatchOwnerChanges();
  ASSERT_TRUE(ownerChanged);
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(1600, 1200);
  const std::string large = (dir_ / "large.bmp").string();
  WriteFileBytes(large, EncodeBMP(bitmap));
  const Atom uris = watcher.Intern("text/uri-list"), property = watcher.Intern("ZEMBO_ABUSE_TAKEN");
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string file = (dir_ / ("taken-" + tag_ + "-" + std::to_string(round) + ".bmp")).string();
    std::filesystem::copy_file(round % 2 != 0 ? large : SamplePath("bmp/rgb24.bmp"), file);
    ASSERT_TRUE(watcher.Own(watcher.Clipboard()));
    testing::RunningTool zembo({testing::ProgramPath("zembo"), file}, Env());
    ASSERT_TRUE(watcher.TakenFromMe(Clock::now() + kAnswerWait)) << "zembo did not take the clipboard";
    watcher.Ask(uris, property);
    watcher.Sync();  // with the owner before the other program copies
    ASSERT_TRUE(other.Own(other.Clipboard()));
    const auto deadline = Clock::now() + kAnswerWait;
    auto answers = watcher.Answers({uris}, deadline);
    ASSERT_TRUE(answers.has_value()) << "the paste was never answered";
    ASSERT_EQ((*answers)[uris], property);
    EXPECT_EQ(watcher.Receive(property, deadline), FileUri(file) + "\r\n");
    auto r = zembo.Finish(std::chrono::seconds(30));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    for (pid_t owner : ProcessesWithArgument(file)) ExpectEnded(owner, std::chrono::seconds(20), "the owner");
  }
}

// A caller waits for the end of every pipe it handed down, not only of its
// standard output: the serving process keeps none of them open, nor any
// other descriptor it did not open itself.
TEST_F(X11ClipboardAbuseTest, OwnerHoldsNoDescriptorOfItsCaller) {
  const std::string file = CopyOfSample("bmp/pal8.bmp", "handed-" + tag_ + ".bmp");
  const std::string script = "out=$(\"$0\" \"$1\" 3>&1 >/dev/null); echo \"$? [$out]\"";
  auto r = testing::RunTool({"sh", "-c", script, testing::ProgramPath("zembo"), file}, Env(), "", "",
                            std::chrono::seconds(20));
  EXPECT_FALSE(r.timedOut) << "the caller still waits for the pipe it handed down";
  EXPECT_EQ(r.out, "0 []\n");
  const pid_t owner = OwnerOf(file);
  ASSERT_GT(owner, 0);
  Client client(server_->DisplayName());
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(client.Paste("text/uri-list"), FileUri(file) + "\r\n");
  // The standard streams on /dev/null and the X connection: nothing else.
  std::vector<std::string> descriptors = OpenDescriptors(owner);
  EXPECT_EQ(descriptors.size(), 4u) << Joined(descriptors);
  ASSERT_TRUE(client.Own(client.Clipboard()));
  ExpectEnded(owner, std::chrono::seconds(20), "the owner, once the clipboard is taken");
}

}  // namespace
}  // namespace zembo

#endif  // ZEMBO_HAVE_X11
