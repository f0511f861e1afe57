// SPDX-License-Identifier: MIT
// The terminal device: the output stage draws the cell model centred in the
// terminal, the keyboard is read straight from the tty and decoded by
// KeyDecoder, and signal handlers only set flags and write a self-pipe, so
// that every wait wakes for them and the next device call acts on them.
// Idle updates go as the pacing (OutputPacing) lets them, by what the line
// carries; a key's update never waits.
#include "console/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <iterator>

#include "console/cp437.h"
#include "console/terminal_capabilities.h"
#include "console/terminfo.h"
#include "console/unused_stack.h"

namespace velmorin {
namespace {

// Set by the signal handlers, read by the device.
volatile sig_atomic_t g_interrupted = 0;
volatile sig_atomic_t g_terminate_signal = 0;  // ends the run with 128 + its number
volatile sig_atomic_t g_ending_signal = 0;     // ends the process by itself
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_stop_requested = 0;
volatile sig_atomic_t g_continued = 0;
int g_wake_pipe[2] = {-1, -1};
// For a fault, restored from the handler itself: the bytes that leave the
// terminal as found and its settings.
const char* volatile g_leave_bytes = nullptr;
const struct termios* volatile g_saved_termios = nullptr;

// Signals that end the run through ConsoleStop with 128 + their number.
constexpr int kStatusSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
// Signals whose default action ends the process: the terminal is restored
// and the process then ends by the same signal.
constexpr int kEndingSignals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM,
                                  SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,  SIGSTKFLT};
// Faults: nothing can run after them but the handler, which restores the
// terminal and lets the default action (a core dump) follow.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

constexpr const char* kNotice = "Please make the terminal at least 80 x 25.";
constexpr const char* kShortNotice = "80 x 25, please";

// How long the way out waits for the rest of a mouse report, or the
// release of a button still down.
constexpr int64_t kMouseSettleMs = 100;
// How often a run continued in the background, whose stop the system
// discards, looks whether it has the terminal again.
constexpr int kBackgroundLookMs = 1000;

extern "C" void OnSignal(int sig) {
  int saved_errno = errno;
  if (sig == SIGWINCH) {
    g_resized = 1;
  } else if (sig == SIGINT) {
    g_interrupted = 1;
  } else if (sig == SIGTSTP) {
    g_stop_requested = 1;
  } else if (sig == SIGCONT) {
    g_continued = 1;
  } else if (sig == SIGTERM || sig == SIGHUP || sig == SIGQUIT) {
    if (g_terminate_signal == 0) g_terminate_signal = sig;
  } else if (g_ending_signal == 0) {
    g_ending_signal = sig;
  }
  if (g_wake_pipe[1] >= 0) {
    char byte = 0;
    ssize_t ignored = write(g_wake_pipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

extern "C" void OnFault(int sig) {
  const char* leave = g_leave_bytes;
  if (leave != nullptr) {
    ssize_t ignored = write(STDOUT_FILENO, leave, std::strlen(leave));
    (void)ignored;
  }
  if (const struct termios* saved = g_saved_termios; saved != nullptr)
    tcsetattr(STDIN_FILENO, TCSANOW, saved);
  raise(sig);  // the handler was reset on entry: the default action follows
}

// terminfo's key strings and the PC keys they stand for.
struct TerminfoKey {
  const char* capability;
  PcKey key;
};
constexpr TerminfoKey kTerminfoKeys[] = {
    {"kf1", Extended(kScanF1)},
    {"kf2", Extended(kScanF1 + 1)},
    {"kf3", Extended(kScanF1 + 2)},
    {"kf4", Extended(kScanF1 + 3)},
    {"kf5", Extended(kScanF1 + 4)},
    {"kf6", Extended(kScanF1 + 5)},
    {"kf7", Extended(kScanF1 + 6)},
    {"kf8", Extended(kScanF1 + 7)},
    {"kf9", Extended(kScanF1 + 8)},
    {"kf10", Extended(kScanF10)},
    {"kcuu1", Extended(kScanUp)},
    {"kcud1", Extended(kScanDown)},
    {"kcub1", Extended(kScanLeft)},
    {"kcuf1", Extended(kScanRight)},
    {"khome", Extended(kScanHome)},
    {"kend", Extended(kScanEnd)},
    {"kpp", Extended(kScanPgUp)},
    {"knp", Extended(kScanPgDn)},
    {"kich1", Extended(kScanInsert)},
    {"kdch1", Extended(kScanDelete)},
    {"kent", Plain(13)},
};

// Line speeds as bits per second.
struct LineSpeed {
  speed_t code;
  int bits;
};
constexpr LineSpeed kLineSpeeds[] = {
    {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},     {B2400, 2400},
    {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
    {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool IsUtf8Locale() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

void DrainWakePipe() {
  char buffer[64];
  while (read(g_wake_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

bool NoColourAsked() {
  const char* value = std::getenv("NO_COLOR");
  return value != nullptr && *value != '\0';
}

// tmux and screen pass a terminal type through unchanged where a user sets
// TERM by hand, but their repeat (`rep`) repeats only ASCII characters.
bool InsideMultiplexer() {
  return std::getenv("TMUX") != nullptr || std::getenv("STY") != nullptr;
}

bool HasColours(const TerminalCapabilities& caps) {
  return caps.colours > 0 && caps.pairs > 0 &&
         ((*caps.setaf && *caps.setab) || (*caps.setf && *caps.setb));
}

// Bytes a second on a real serial port, 0 elsewhere (a pseudo-terminal or a
// console says 38400 whatever it carries).
int SerialBytesPerSecond(const struct termios& mode) {
  struct serial_struct serial {};
  if (ioctl(STDOUT_FILENO, TIOCGSERIAL, &serial) != 0) return 0;
  const speed_t speed = cfgetospeed(&mode);
  for (const LineSpeed& row : kLineSpeeds)
    if (row.code == speed) return row.bits / 10;
  return 0;
}

// The signals a run has always answered for itself: Ctrl-Break, the
// terminating ones, resizing and job control. Only their earlier actions
// are kept for the way out: every other signal is taken only where it had
// its default action, which is what the way out puts back.
constexpr int kRunSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT};
static_assert(std::size(kRunSignals) == Terminal::kRunSignalCount);

// Where a run signal's earlier action is kept, or -1.
int RunSignalSlot(int sig) {
  for (std::size_t k = 0; k < std::size(kRunSignals); ++k)
    if (kRunSignals[k] == sig) return static_cast<int>(k);
  return -1;
}

bool IsRunSignal(int sig) {
  return RunSignalSlot(sig) >= 0;
}

// Every signal the device handles, with the handler for it.
template <typename Each>
void ForEachSignal(Each each) {
  each(SIGINT, OnSignal);
  each(SIGWINCH, OnSignal);
  each(SIGTSTP, OnSignal);
  each(SIGCONT, OnSignal);
  for (int sig : kStatusSignals) each(sig, OnSignal);
  for (int sig : kEndingSignals) each(sig, OnSignal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) each(sig, OnSignal);
  for (int sig : kFaultSignals) each(sig, OnFault);
  each(SIGXFSZ, SIG_IGN);  // a write past the file-size limit is EFBIG, not death
}

}  // namespace

void EndBySignal(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

Terminal::Terminal() = default;

Terminal::~Terminal() {
  Restore();
}

std::string Terminal::Start() {
  if (started_) return "";
  if (std::string problem = CheckTerminal(); !problem.empty()) return problem;
  if (std::string problem = OpenWakePipe(); !problem.empty()) {
    Release();
    return problem;
  }
  TakeSignals();
  ChooseOutput();
  LoadKeyStrings();
  MakeRawMode();
  BeginRun();
  TakeBack();
  ReleaseStackBelowCaller();
  return "";
}

std::string Terminal::CheckTerminal() {
  if (!isatty(STDIN_FILENO)) return "standard input is not a terminal";
  if (!isatty(STDOUT_FILENO)) return "standard output is not a terminal";
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return "TERM is not set";
  if (std::string problem = LoadCapabilities(LinkedTerminfo(), term, STDOUT_FILENO, &caps_);
      !problem.empty())
    return problem;
  if (tcgetattr(STDIN_FILENO, &saved_termios_) != 0)
    return std::string("cannot read the terminal settings: ") + std::strerror(errno);
  return "";
}

std::string Terminal::OpenWakePipe() {
  if (pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
    return std::string("cannot create a pipe: ") + std::strerror(errno);
  return "";
}

void Terminal::TakeSignals() {
  g_interrupted = 0;
  g_terminate_signal = 0;
  g_ending_signal = 0;
  g_resized = 0;
  g_stop_requested = 0;
  g_continued = 0;
  // No SA_RESTART: a signal ends a wait in a file read or open with EINTR,
  // so that whoever waits can look at it (CheckSignals).
  ForEachSignal([this](int sig, void (*handler)(int)) {
    taken_[sig] = false;
    // A signal the caller ignores or catches itself (a test harness, a
    // preloaded tool) is left to it; only the run's own signals (Ctrl-Break,
    // the terminating ones, resizing and job control) are always taken.
    if (handler != OnSignal || !IsRunSignal(sig)) {
      struct sigaction current {};
      if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    }
    taken_[sig] = true;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // The flags are bits of an int; C++20 keeps SA_RESETHAND's top bit as it is.
    action.sa_flags = handler == OnFault ? static_cast<int>(SA_RESETHAND | SA_NODEFER) : 0;
    const int slot = RunSignalSlot(sig);
    sigaction(sig, &action, slot >= 0 ? &saved_actions_[slot] : nullptr);
  });
}

void Terminal::ChooseOutput() {
  // Only the character set matters here (UTF-8 or not, glyph widths); the
  // other locale categories would cost a file each to load at start-up.
  std::setlocale(LC_CTYPE, "");
  utf8_ = IsUtf8Locale();
  decoder_.SetUtf8(utf8_);
  colours_ = HasColours(caps_) && !NoColourAsked();
  const ColourMode mode = !colours_             ? ColourMode::kNone
                          : caps_.colours >= 16 ? ColourMode::kSixteen
                                                : ColourMode::kEight;
  char32_t glyphs[256];
  for (int code = 0; code < 256; ++code) {
    const char32_t glyph = CellGlyph(static_cast<uint8_t>(code));
    glyphs[code] = utf8_ && wcwidth(static_cast<wchar_t>(glyph)) != 1 ? U'?' : glyph;
  }
  // Mouse reports are asked for only when the mouse is, and never of the
  // Linux console, whose mouse is gpm's.
  if (!access_.mouse || caps_.mouse == MouseMode::kGpm) caps_.mouse_on = caps_.mouse_off = "";
  decoder_.SetMouse(access_.mouse && caps_.mouse != MouseMode::kNone);
  encoder_.Configure(caps_, mode, utf8_, glyphs, !InsideMultiplexer());
}

void Terminal::LoadKeyStrings() {
  KeyString strings[std::size(kTerminfoKeys)];
  std::size_t count = 0;
  for (const TerminfoKey& entry : kTerminfoKeys) {
    const char* value = KeyCapability(LinkedTerminfo(), entry.capability);
    if (*value != '\0') strings[count++] = KeyString{value, entry.key};
  }
  decoder_.LoadKeyStrings(std::span<const KeyString>(strings, count));
}

void Terminal::MakeRawMode() {
  // Raw mode as the menu needs it: every key arrives as bytes, Ctrl-C, Ctrl-Z,
  // Ctrl-\ and Ctrl-S included, with no signal, flow control or translation.
  raw_termios_ = saved_termios_;
  raw_termios_.c_iflag &= ~static_cast<tcflag_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                                 IXON | IXOFF | IXANY | INPCK);
  raw_termios_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // Output as it is sent: a line feed only moves down (the encoder uses it).
  raw_termios_.c_oflag &= ~static_cast<tcflag_t>(ONLCR | OCRNL | ONLRET);
  raw_termios_.c_cc[VMIN] = 1;
  raw_termios_.c_cc[VTIME] = 0;
  line_bytes_per_second_ = SerialBytesPerSecond(saved_termios_);
}

void Terminal::BeginRun() {
  started_ = true;
  hung_up_ = false;
  have_model_ = false;
  notice_shown_ = false;
  pacing_ = OutputPacing{};
  idle_waits_ = false;
  recolouring_dropped_ = false;
  g_saved_termios = &saved_termios_;
}

void Terminal::TakeBack() {
  tcsetattr(STDIN_FILENO, TCSANOW, &raw_termios_);
  pacing_.TakeTerminal(line_bytes_per_second_);
  // Asked before anything else is queued on the line, the terminal answers
  // at once however slow its line: a slow terminal is not mistaken for a
  // mute one later, and the answer shows the line's latency.
  if (pacing_.MayAsk()) HandOver({}, true);
  HandOver(encoder_.EnterSequence());
  OpenGpm();
  ReadWindowSize();  // also forgets what the terminal showed
  g_leave_bytes = encoder_.LeaveBytes();
  notice_shown_ = false;
  idle_waits_ = false;
  SendNow();
}

bool Terminal::Restore() {
  if (!started_) return !hung_up_;
  started_ = false;
  LeaveScreen();
  Release();
  return !hung_up_;
}

void Terminal::HoldEndingSignals() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  for (int sig : kStatusSignals) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, nullptr);
}

int Terminal::HeldSignalStatus() {
  if (g_terminate_signal != 0) return 128 + g_terminate_signal;
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  for (int sig : kStatusSignals)
    if (sigismember(&pending, sig)) return 128 + sig;
  return g_interrupted || sigismember(&pending, SIGINT) ? 255 : 0;
}

void Terminal::LeaveScreen() {
  gpm_.Close();
  // The shell has the terminal and has set it as it needs: a write or a
  // change of mode from here would only stop the run again.
  if (InBackground()) return;
  SettleMouse();
  ReadWindowSize();  // the scroll region is reset to the window as it is now
  HandOver(encoder_.LeaveSequence());
  TakeOutstandingAnswer();  // still raw: the answer is not echoed
  while (tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_termios_) != 0 && errno == EINTR) {
  }
}

void Terminal::OpenGpm() {
  if (!access_.mouse || caps_.mouse != MouseMode::kGpm || !gpm_.Open()) return;
  for (int sig : {SIGWINCH, SIGTSTP}) {
    if (!taken_[sig]) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

void Terminal::SettleMouse() {
  if (*caps_.mouse_off == '\0' || hung_up_) return;
  ReadInputWhile(NowMs() + kMouseSettleMs,
                 [](const Terminal& t) { return t.decoder_.MouseUnfinished(); });
}

void Terminal::ReadGpm() {
  for (pollfd event{gpm_.Fd(), POLLIN, 0}; event.fd >= 0 && poll(&event, 1, 0) > 0;
       event.fd = gpm_.Fd()) {
    const std::optional<GpmEvent> read = gpm_.Read();
    if (!read) return;
    if (const std::optional<MouseReport> report = ReportOfGpmEvent(*read)) decoder_.Mouse(*report);
  }
}

void Terminal::DropMouseOnNotice() {
  while (notice_shown_ && decoder_.MouseNext()) decoder_.PopMouse();
}

void Terminal::Release() {
  g_leave_bytes = nullptr;
  g_saved_termios = nullptr;
  ForEachSignal([this](int sig, void (*)(int)) {
    if (!taken_[sig]) return;
    taken_[sig] = false;
    if (const int slot = RunSignalSlot(sig); slot >= 0) {
      sigaction(sig, &saved_actions_[slot], nullptr);
      return;
    }
    struct sigaction as_found {};
    as_found.sa_handler = SIG_DFL;
    sigemptyset(&as_found.sa_mask);
    sigaction(sig, &as_found, nullptr);
  });
  for (int& end : g_wake_pipe) {
    if (end >= 0) close(end);
    end = -1;
  }
}

int16_t Terminal::DetectDisplay() const {
  return colours_ ? 9 : 7;
}

void Terminal::ReadWindowSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    encoder_.SetSize(size.ws_row, size.ws_col);
  else
    encoder_.SetSize(encoder_.Rows(), encoder_.Columns());
}

void Terminal::CheckSignals() {
  if (!started_) return;
  // A terminal closed under the run reports a hang-up; with no events asked
  // for, poll tells only that, and no key is read.
  pollfd input{STDIN_FILENO, 0, 0};
  if (poll(&input, 1, 0) > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL))) hung_up_ = true;
  HandleEvents();
}

void Terminal::StopIfEnding() {
  if (g_interrupted || decoder_.TakeCtrlBreak()) {
    g_interrupted = 0;
    throw ConsoleStop{255, true};
  }
  if (g_terminate_signal != 0) throw ConsoleStop{128 + g_terminate_signal, false};
  if (g_ending_signal != 0) throw ConsoleStop{128 + g_ending_signal, false, g_ending_signal};
  if (hung_up_) throw ConsoleStop{129, false};
}

void Terminal::HandleEvents() {
  StopIfEnding();
  if (g_stop_requested) {
    g_stop_requested = 0;
    Suspend();
  }
  if (g_continued) {
    g_continued = 0;
    WaitForTheForeground();
    TakeBack();
  }
  if (g_resized) {
    g_resized = 0;
    ReadWindowSize();
    SendNow();
  }
  FollowPacing();
}

void Terminal::Suspend() {
  LeaveScreen();
  EndBySignal(SIGTSTP);  // stops here until continued
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
  g_continued = 0;
  WaitForTheForeground();
  TakeBack();
}

bool Terminal::InBackground() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground > 0 && foreground != getpgrp();
}

void Terminal::WaitForTheForeground() {
  while (InBackground()) {
    StopIfEnding();
    // The whole job stops here, as the shell shows it, even where the
    // parent left SIGTTOU ignored.
    struct sigaction stop {
    }, was{};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTTOU, &stop, &was);
    kill(0, SIGTTOU);
    sigaction(SIGTTOU, &was, nullptr);
    g_continued = 0;
    g_stop_requested = 0;
    if (!InBackground()) return;
    // Still in the background: an orphaned job, whose stop the system
    // discards. It waits for a signal, looking again now and then.
    pollfd wake{g_wake_pipe[0], POLLIN, 0};
    if (poll(&wake, 1, kBackgroundLookMs) > 0) DrainWakePipe();
  }
  StopIfEnding();
}

std::size_t Terminal::Write(std::string_view bytes, std::string_view more) {
  const std::size_t total = bytes.size() + more.size();
  std::size_t sent = 0;
  while (sent < total) {
    iovec parts[2];
    int count = 0;
    if (sent < bytes.size())
      parts[count++] = {const_cast<char*>(bytes.data() + sent), bytes.size() - sent};
    const std::size_t into_more = sent > bytes.size() ? sent - bytes.size() : 0;
    if (into_more < more.size())
      parts[count++] = {const_cast<char*>(more.data() + into_more), more.size() - into_more};
    const ssize_t n = writev(STDOUT_FILENO, parts, count);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      // A terminal that takes nothing must not hold the ways out.
      if (g_interrupted || g_terminate_signal || g_ending_signal) return sent;
      continue;
    }
    hung_up_ = true;  // the terminal has gone; the next device call reports it
    return sent;
  }
  return sent;
}

void Terminal::HandOver(std::string_view bytes, bool ask) {
  HandOver(bytes, NowMs(), ask);
}

void Terminal::HandOver(std::string_view bytes, int64_t now, bool ask) {
  const std::string_view request = ask ? OutputPacing::kStatusRequest : std::string_view{};
  if (bytes.empty() && request.empty()) return;
  const std::size_t handed = Write(bytes, request);  // one update, one write
  pacing_.Handed(now, handed, ask && handed == bytes.size() + request.size());
  decoder_.ExpectAnswer(pacing_.AnswerOutstanding());
}

void Terminal::TakeAnswers(int64_t now) {
  while (decoder_.TakeStatusReport()) pacing_.Answered(now);
  decoder_.ExpectAnswer(pacing_.AnswerOutstanding());
}

bool Terminal::PictureCanShow() {
  // Continued, the terminal may be the shell's: nothing is sent before the
  // continue has been looked at, and then the whole picture.
  if (g_continued) return false;
  if (!encoder_.PictureFits()) {
    if (!notice_shown_) HandOver(encoder_.EncodeNotice(kNotice, kShortNotice));
    notice_shown_ = true;
    idle_waits_ = false;
    return false;
  }
  notice_shown_ = false;
  return have_model_;
}

void Terminal::SendNow() {
  idle_waits_ = false;
  if (!PictureCanShow()) return;
  const int64_t now = NowMs();
  const bool whole = !encoder_.Valid();
  const bool keeps_up = pacing_.RoomForIdle(now).bytes == OutputPacing::kNoLimit;
  // For a screen reader the frame's recolouring is never sent: only a whole
  // picture shows the frame in the colours it has reached.
  const bool with_recolouring = whole || (keeps_up && !access_.cursor_on_item);
  const CellGrid& picture =
      with_recolouring || !LeaveOutRecolouring() ? model_ : model_without_recolouring_;
  const std::string_view bytes = encoder_.Encode(picture, cursor_column_, cursor_row_);
  sent_ = picture;
  // A whole picture measures the line; other updates ask as the pacing says.
  HandOver(
      bytes, now,
      whole ? pacing_.MayAsk() : !bytes.empty() && pacing_.WantsStatusRequest(now, bytes.size()));
  if (&picture != &model_ && !access_.cursor_on_item) {
    idle_waits_ = !recolouring_dropped_;  // the recolouring, as the line allows
    waiting_bytes_ = 1;
  }
}

void Terminal::SendIdle(int64_t now) {
  idle_waits_ = false;
  if (!PictureCanShow()) return;
  if (!encoder_.Valid()) return SendNow();
  // For a screen reader nothing moves the cursor while the user listens: the
  // clock goes with the next key's update, the recolouring not at all.
  if (access_.cursor_on_item) return;
  IdleRoom room = pacing_.RoomForIdle(now);
  if (room.bytes == OutputPacing::kNoLimit) {
    const std::string_view bytes = encoder_.Encode(model_, cursor_column_, cursor_row_);
    sent_ = model_;
    HandOver(bytes, now, !bytes.empty() && pacing_.WantsStatusRequest(now, bytes.size()));
    return;
  }
  if (room.bytes == 0 && !room.line_clear) {
    idle_waits_ = true;
    waiting_bytes_ = 1;
    return;
  }
  // The clock and whatever else changed go before the recolouring.
  const bool recoloured = LeaveOutRecolouring();
  if (!SendPiece(recoloured ? model_without_recolouring_ : model_, now, room) || !recoloured)
    return;
  if (recolouring_dropped_) return;
  if (!pacing_.CarriesRecolouring(encoder_.Price(model_, cursor_column_, cursor_row_))) {
    recolouring_dropped_ = true;  // until an answer shows the line carries more
    return;
  }
  SendPiece(model_, now, room);
}

bool Terminal::SendPiece(const CellGrid& picture, int64_t now, IdleRoom& room) {
  const ScreenEncoder::Piece piece =
      encoder_.EncodePiece(picture, cursor_column_, cursor_row_, room.bytes, room.line_clear);
  for (int row = 0; row < piece.rows_done; ++row) sent_[row] = picture[row];
  if (!piece.bytes.empty()) {
    HandOver(piece.bytes, now, pacing_.WantsStatusRequest(now, piece.bytes.size()));
    room.bytes = piece.bytes.size() < room.bytes ? room.bytes - piece.bytes.size() : 0;
    room.line_clear = false;
  }
  if (piece.rows_done == kScreenRows) return true;
  idle_waits_ = true;
  waiting_bytes_ = piece.next_row_bytes;
  return false;
}

void Terminal::NoteRecolouring(const CellGrid& grid, bool idle) {
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      const Cell was = model_[row][column];
      const Cell now = grid[row][column];
      if (was != now) recoloured_[row][column] = idle && have_model_ && was.ch == now.ch;
    }
  }
}

bool Terminal::LeaveOutRecolouring() {
  model_without_recolouring_ = model_;
  bool left_out = false;
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      if (!recoloured_[row][column]) continue;
      const Cell shown = sent_[row][column];
      const Cell wanted = model_[row][column];
      if (shown == wanted || shown.ch != wanted.ch) {
        recoloured_[row][column] = false;  // sent, or drawn anew since
        continue;
      }
      model_without_recolouring_[row][column] = shown;
      left_out = true;
    }
  }
  return left_out;
}

void Terminal::TakeOutstandingAnswer() {
  if (!pacing_.AnswerOutstanding() || hung_up_) return;
  ReadInputWhile(NowMs() + pacing_.AnswerWaitAtEndMs(NowMs()),
                 [](const Terminal& t) { return t.pacing_.AnswerOutstanding(); });
}

void Terminal::ReadInputWhile(int64_t deadline, bool (*more)(const Terminal&)) {
  uint8_t buffer[64];
  for (int64_t now = NowMs(); now < deadline && more(*this); now = NowMs()) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, static_cast<int>(deadline - now));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(input.revents & POLLIN)) return;
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return;
    // Keys typed meanwhile are taken with it: nothing meant for the menu
    // should reach the shell; after a stop they wait for the menu.
    decoder_.Feed(std::span<const uint8_t>(buffer, static_cast<std::size_t>(n)), NowMs());
    explicit_bzero(buffer, sizeof buffer);
    TakeAnswers(NowMs());
  }
}

void Terminal::FollowPacing() {
  const int64_t now = NowMs();
  bool answered = false;
  while (decoder_.TakeStatusReport()) {
    pacing_.Answered(now);
    answered = true;
  }
  pacing_.Tick(now);
  decoder_.ExpectAnswer(pacing_.AnswerOutstanding());
  if (answered && recolouring_dropped_) {
    recolouring_dropped_ = false;  // the line may carry it now: priced again
    idle_waits_ = true;
    waiting_bytes_ = 1;
  }
  if (idle_waits_ && pacing_.MsUntilRoom(now, waiting_bytes_) == 0) SendIdle(now);
}

int Terminal::PacingTimeoutMs(int64_t now) const {
  int64_t until = pacing_.MsUntilGivingUp(now);
  if (idle_waits_) {
    const int64_t room = pacing_.MsUntilRoom(now, waiting_bytes_);
    if (room >= 0 && (until < 0 || room < until)) until = room;
  }
  return static_cast<int>(until);
}

void Terminal::ReadInput() {
  ReadGpm();
  uint8_t buffer[512];
  while (decoder_.FreeSpace() > 0) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&input, 1, 0);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0) {
      nothing_came_at_ms_ = NowMs();
      decoder_.Tick(nothing_came_at_ms_);  // nothing more has come
      return;
    }
    if (input.revents & POLLIN) {
      std::size_t room =
          decoder_.FreeSpace() < sizeof buffer ? decoder_.FreeSpace() : sizeof buffer;
      ssize_t n = read(STDIN_FILENO, buffer, room);
      if (n > 0) {
        decoder_.Feed(std::span<const uint8_t>(buffer, static_cast<std::size_t>(n)), NowMs());
        explicit_bzero(buffer, static_cast<std::size_t>(n));  // typed passwords are kept nowhere
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      hung_up_ = true;  // end of file or EIO: the terminal has gone
      return;
    }
    hung_up_ = true;  // POLLHUP, POLLERR or POLLNVAL without data
    return;
  }
}

void Terminal::Pump(int timeout_ms) {
  const int64_t now = NowMs();
  int timeout = timeout_ms;
  auto limit = [&timeout](int64_t until) {
    if (until < 0) return;
    if (timeout < 0 || until < timeout) timeout = static_cast<int>(until);
  };
  if (int64_t deadline = decoder_.Deadline(); deadline >= 0)
    limit(deadline - now < 0 ? 0 : deadline - now);
  limit(PacingTimeoutMs(now));
  // With the key queue full the tty is left unread, so that it cannot wake
  // the wait over and over; its bytes wait in the kernel.
  pollfd fds[3] = {
      {STDIN_FILENO, static_cast<short>(decoder_.FreeSpace() > 0 ? POLLIN : 0), 0},
      {g_wake_pipe[0], POLLIN, 0},
      {gpm_.Fd(), POLLIN, 0},  // not looked at while closed (-1)
  };
  int ready = poll(fds, 3, timeout);
  if (ready > 0 && (fds[1].revents & POLLIN)) DrainWakePipe();
  if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLIN))
    hung_up_ = true;
  // Woken by its timeout, nothing has come: the decoder's time passes, the
  // terminal is not asked again.
  if (ready == 0) {
    nothing_came_at_ms_ = NowMs();
    decoder_.Tick(nothing_came_at_ms_);
  } else {
    ReadInput();
  }
  FollowPacing();
}

void Terminal::Show(const CellGrid& grid, int cursor_column, int cursor_row) {
  if (!started_) return;
  const bool idle = !key_taken_;
  HandleEvents();
  key_taken_ = false;
  // The loop shows the model each time it looks for a key: nothing to do
  // when nothing changed (a whole picture or an idle update that waits is
  // not nothing).
  if (have_model_ && !idle_waits_ && encoder_.Valid() && grid == model_ &&
      cursor_column == cursor_column_ && cursor_row == cursor_row_)
    return;
  NoteRecolouring(grid, idle);
  model_ = grid;
  cursor_column_ = cursor_column;
  cursor_row_ = cursor_row;
  have_model_ = true;
  // A key's update and a whole picture (the first, or after a resize) never
  // wait.
  if (!idle || !encoder_.Valid())
    SendNow();
  else
    SendIdle(NowMs());
}

bool Terminal::KeyReady() {
  if (!started_) return false;
  HandleEvents();
  // The loop looks for a key several times as it goes idle; the terminal is
  // asked once. A key that comes meanwhile wakes the wait that follows.
  if (const int64_t now = NowMs(); now - nothing_came_at_ms_ < kInputFreshMs)
    decoder_.Tick(now);
  else
    ReadInput();
  HandleEvents();
  DropMouseOnNotice();
  return decoder_.InputWaiting();
}

PcKey Terminal::ReadKey() {
  if (!started_) throw ConsoleStop{129, false};
  for (;;) {
    while (!KeyReady()) Pump(-1);
    if (!decoder_.MouseNext()) break;
    decoder_.PopMouse();  // a click means nothing to a reader of keys
  }
  const PcKey key = decoder_.Pop();
  key_taken_ = true;
  if (key == Plain(12)) encoder_.Invalidate();  // Ctrl-L: the next update repaints everything
  return key;
}

bool Terminal::WaitForKey(int timeout_ms) {
  if (!started_) return false;
  const int64_t end = NowMs() + (timeout_ms > 0 ? timeout_ms : 0);
  for (;;) {
    if (KeyReady()) return true;
    int64_t left = end - NowMs();
    if (left <= 0) return false;
    Pump(static_cast<int>(left));
  }
}

void Terminal::Sleep(int milliseconds) {
  if (!started_ || milliseconds <= 0) return;
  const int64_t end = NowMs() + milliseconds;
  for (;;) {
    KeyReady();  // keys typed meanwhile are queued; signals act at once
    int64_t left = end - NowMs();
    if (left <= 0) break;
    Pump(static_cast<int>(left));
  }
  // A pause belongs to the key before it (the password's outcome): what is
  // drawn after it is that key's update, which a screen reader's held
  // updates must not keep back.
  if (access_.cursor_on_item) key_taken_ = true;
}

void Terminal::Bell() {
  if (started_) HandOver(encoder_.BellSequence());
}

bool Terminal::MouseNext() {
  return started_ && decoder_.MouseNext();
}

MouseEvent Terminal::ReadMouse() {
  MouseEvent event = decoder_.PopMouse();
  event.column -= encoder_.Left();
  event.row -= encoder_.Top();
  key_taken_ = true;  // what it draws is a key's update, sent at once
  return event;
}

}  // namespace velmorin
