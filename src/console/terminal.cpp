// The terminal device: ncurses draws the cell model centred in the terminal,
// the keyboard is read straight from the tty and decoded by KeyDecoder, and
// signal handlers only set flags and write a self-pipe, so that every wait
// wakes for them and the next device call acts on them.
#define NCURSES_WIDECHAR 1
#include "console/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <term.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <iterator>

#include "console/cp437.h"

namespace velmorin {
namespace {

// Set by the signal handlers, read by the device.
volatile sig_atomic_t g_interrupted = 0;
volatile sig_atomic_t g_terminate_signal = 0;
volatile sig_atomic_t g_resized = 0;
int g_wake_pipe[2] = {-1, -1};

extern "C" void OnSignal(int sig) {
  int saved_errno = errno;
  if (sig == SIGWINCH) {
    g_resized = 1;
  } else if (sig == SIGINT) {
    g_interrupted = 1;
  } else if (g_terminate_signal == 0) {
    g_terminate_signal = sig;
  }
  if (g_wake_pipe[1] >= 0) {
    char byte = 0;
    ssize_t ignored = write(g_wake_pipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

// The signals the device takes over, in the order of saved_actions_.
// SIGTSTP is only saved, so that ncurses' own handler goes with Restore().
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGPIPE, SIGTSTP};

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

// PC colour numbers 0-7 as curses colours.
constexpr short kCursesColours[8] = {
    COLOR_BLACK,    // 0 black
    COLOR_BLUE,     // 1 blue
    COLOR_GREEN,    // 2 green
    COLOR_CYAN,     // 3 cyan
    COLOR_RED,      // 4 red
    COLOR_MAGENTA,  // 5 magenta
    COLOR_YELLOW,   // 6 brown
    COLOR_WHITE,    // 7 light grey
};

// Box glyphs 179 to 218 in the line-drawing set (the ACS letter), double
// lines drawn as the nearest single ones.
constexpr char kBoxAcs[218 - 179 + 1] = {
    'x',  // 179 │
    'u',  // 180 ┤
    'u',  // 181 ╡
    'u',  // 182 ╢
    'k',  // 183 ╖
    'k',  // 184 ╕
    'u',  // 185 ╣
    'x',  // 186 ║
    'k',  // 187 ╗
    'j',  // 188 ╝
    'j',  // 189 ╜
    'j',  // 190 ╛
    'k',  // 191 ┐
    'm',  // 192 └
    'v',  // 193 ┴
    'w',  // 194 ┬
    't',  // 195 ├
    'q',  // 196 ─
    'n',  // 197 ┼
    't',  // 198 ╞
    't',  // 199 ╟
    'm',  // 200 ╚
    'l',  // 201 ╔
    'v',  // 202 ╩
    'w',  // 203 ╦
    't',  // 204 ╠
    'q',  // 205 ═
    'n',  // 206 ╬
    'v',  // 207 ╧
    'v',  // 208 ╨
    'w',  // 209 ╤
    'w',  // 210 ╥
    'm',  // 211 ╙
    'm',  // 212 ╘
    'l',  // 213 ╒
    'l',  // 214 ╓
    'n',  // 215 ╫
    'n',  // 216 ╪
    'j',  // 217 ┘
    'l',  // 218 ┌
};

constexpr const char* kNotice = "Please make the terminal at least 80 x 25.";
constexpr const char* kShortNotice = "80 x 25, please";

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

}  // namespace

Terminal::Terminal() = default;

Terminal::~Terminal() {
  Restore();
}

std::string Terminal::Start() {
  if (started_) return "";
  if (!isatty(STDIN_FILENO)) return "standard input is not a terminal";
  if (!isatty(STDOUT_FILENO)) return "standard output is not a terminal";
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return "TERM is not set";
  const std::string name = term;

  // Look the type up first, without ncurses' habit of exiting on failure.
  int status = 0;
  if (setupterm(term, STDOUT_FILENO, &status) != OK) {
    if (status == -1) return "the terminfo database cannot be found";
    if (status == 1) return "terminal type '" + name + "' is a hardcopy terminal";
    return "terminal type '" + name + "' is not known";
  }
  const char* cup = tigetstr(const_cast<char*>("cup"));
  const bool can_move = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  if (!can_move) return "terminal type '" + name + "' cannot move the cursor";
  if (tcgetattr(STDIN_FILENO, &saved_termios_) != 0)
    return std::string("cannot read the terminal settings: ") + std::strerror(errno);

  if (pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    g_wake_pipe[0] = g_wake_pipe[1] = -1;
    return std::string("cannot create a pipe: ") + std::strerror(errno);
  }
  g_interrupted = 0;
  g_terminate_signal = 0;
  g_resized = 0;
  // Installed before ncurses starts, so that it keeps its own handlers out.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a signal must interrupt a file operation that waits.
  action.sa_flags = 0;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    int sig = kSignals[i];
    if (sig == SIGTSTP) {
      sigaction(sig, nullptr, &saved_actions_[i]);
    } else {
      sigaction(sig, sig == SIGPIPE ? &ignore : &action, &saved_actions_[i]);
    }
  }

  // Only the character set matters here (UTF-8 or not, glyph widths); the
  // other locale categories would cost a file each to load at start-up.
  std::setlocale(LC_CTYPE, "");
  utf8_ = IsUtf8Locale();
  decoder_.SetUtf8(utf8_);
  // ncurses writes each update into a memory file, and FlushOutput() hands
  // it to the terminal in one write: ncurses on its own writes after every
  // cursor jump, which a slow link shows as a picture drawn in pieces.
  output_fd_ = memfd_create("velmorin-output", MFD_CLOEXEC);
  output_ = output_fd_ >= 0 ? fdopen(output_fd_, "w") : nullptr;
  SCREEN* screen = output_ != nullptr ? newterm(term, output_, stdin) : nullptr;
  if (screen == nullptr) {
    if (output_ != nullptr)
      fclose(output_);
    else if (output_fd_ >= 0)
      close(output_fd_);
    output_ = nullptr;
    output_fd_ = -1;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
      sigaction(kSignals[i], &saved_actions_[i], nullptr);
    close(g_wake_pipe[0]);
    close(g_wake_pipe[1]);
    g_wake_pipe[0] = g_wake_pipe[1] = -1;
    return "terminal type '" + name + "' cannot be set up";
  }
  screen_ = screen;
  started_ = true;
  hung_up_ = false;

  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    resizeterm(size.ws_row, size.ws_col);  // ncurses cannot ask the memory file
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);  // sends keypad-transmit, so terminfo's key strings hold
  leaveok(stdscr, FALSE);
  curs_set(1);

  // Raw mode as the menu needs it: every key arrives as bytes, Ctrl-C, Ctrl-Z,
  // Ctrl-\ and Ctrl-S included, with no signal, flow control or translation.
  struct termios mode {};
  if (tcgetattr(STDIN_FILENO, &mode) == 0) {
    mode.c_iflag &= ~static_cast<tcflag_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                           IXOFF | IXANY | INPCK);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    def_prog_mode();
  }

  colours_ = has_colors();
  if (colours_) {
    start_color();
    use_default_colors();  // the cells outside the picture stay as the terminal has them
    bright_colours_ = COLORS >= 16;
  }
  for (auto& row : pairs_)
    for (short& pair : row) pair = 0;
  next_pair_ = 1;

  for (int code = 0; code < 256; ++code) {
    char32_t glyph = code == 0 ? U' ' : kCp437Glyphs[code];
    wchar_t wide = static_cast<wchar_t>(glyph);
    if (utf8_ && wcwidth(wide) != 1) wide = L'?';
    glyphs_[code] = wide;
  }

  KeyString strings[std::size(kTerminfoKeys)];
  std::size_t count = 0;
  for (const TerminfoKey& entry : kTerminfoKeys) {
    const char* value = tigetstr(const_cast<char*>(entry.capability));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) continue;
    strings[count++] = KeyString{value, entry.key};
  }
  decoder_.LoadKeyStrings(std::span<const KeyString>(strings, count));

  shown_valid_ = false;
  have_model_ = false;
  erase();
  refresh();
  FlushOutput();
  return "";
}

void Terminal::Restore() {
  if (!started_) return;
  started_ = false;
  curs_set(1);
  endwin();  // leaves the alternate screen and keypad-transmit
  FlushOutput();
  while (tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_termios_) != 0 && errno == EINTR) {
  }
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    sigaction(kSignals[i], &saved_actions_[i], nullptr);
  delscreen(static_cast<SCREEN*>(screen_));
  screen_ = nullptr;
  fclose(output_);
  output_ = nullptr;
  output_fd_ = -1;
  close(g_wake_pipe[0]);
  close(g_wake_pipe[1]);
  g_wake_pipe[0] = g_wake_pipe[1] = -1;
}

int16_t Terminal::DetectDisplay() const {
  return colours_ ? 9 : 7;
}

void Terminal::CheckSignals() {
  if (!started_) return;
  // A terminal closed under the run reports a hang-up; with no events asked
  // for, poll tells only that, and no key is read.
  pollfd input{STDIN_FILENO, 0, 0};
  if (poll(&input, 1, 0) > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL))) hung_up_ = true;
  HandleEvents();
}

void Terminal::HandleEvents() {
  if (g_interrupted || decoder_.TakeCtrlBreak()) {
    g_interrupted = 0;
    throw ConsoleStop{255, true};
  }
  if (g_terminate_signal != 0) throw ConsoleStop{128 + g_terminate_signal, false};
  if (hung_up_) throw ConsoleStop{129, false};
  if (g_resized) {
    g_resized = 0;
    Resize();
  }
}

void Terminal::Resize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    resizeterm(size.ws_row, size.ws_col);
  shown_valid_ = false;
  clearok(curscr, TRUE);
  Draw();
}

void Terminal::ReadInput() {
  uint8_t buffer[512];
  while (decoder_.FreeSpace() > 0) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&input, 1, 0);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0) {
      decoder_.Tick(NowMs());  // nothing more has come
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
  int timeout = timeout_ms;
  int64_t deadline = decoder_.Deadline();
  if (deadline >= 0) {
    int64_t until = deadline - NowMs();
    if (until < 0) until = 0;
    if (timeout < 0 || until < timeout) timeout = static_cast<int>(until);
  }
  // With the key queue full the tty is left unread, so that it cannot wake
  // the wait over and over; its bytes wait in the kernel.
  pollfd fds[2] = {
      {STDIN_FILENO, static_cast<short>(decoder_.FreeSpace() > 0 ? POLLIN : 0), 0},
      {g_wake_pipe[0], POLLIN, 0},
  };
  int ready = poll(fds, 2, timeout);
  if (ready > 0 && (fds[1].revents & POLLIN)) DrainWakePipe();
  if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLIN))
    hung_up_ = true;
  ReadInput();
}

void Terminal::Show(const CellGrid& grid, int cursor_column, int cursor_row) {
  if (!started_) return;
  HandleEvents();
  model_ = grid;
  cursor_column_ = cursor_column;
  cursor_row_ = cursor_row;
  have_model_ = true;
  Draw();
}

bool Terminal::KeyReady() {
  if (!started_) return false;
  HandleEvents();
  ReadInput();
  HandleEvents();
  return !decoder_.Empty();
}

PcKey Terminal::ReadKey() {
  if (!started_) throw ConsoleStop{129, false};
  while (!KeyReady()) Pump(-1);
  return decoder_.Pop();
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
    if (left <= 0) return;
    Pump(static_cast<int>(left));
  }
}

void Terminal::Bell() {
  if (!started_) return;
  beep();
  FlushOutput();
}

void Terminal::FlushOutput() {
  if (output_ == nullptr) return;
  fflush(output_);
  off_t end = lseek(output_fd_, 0, SEEK_CUR);
  for (off_t at = 0; at < end;) {
    std::size_t want = static_cast<std::size_t>(end - at) < sizeof output_buffer_
                           ? static_cast<std::size_t>(end - at)
                           : sizeof output_buffer_;
    ssize_t got = pread(output_fd_, output_buffer_, want, at);
    if (got <= 0) break;
    at += got;
    for (ssize_t sent = 0; sent < got;) {
      ssize_t n = write(STDOUT_FILENO, output_buffer_ + sent, static_cast<std::size_t>(got - sent));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        at = end;  // the terminal has gone; the next read reports it
        break;
      }
      sent += n;
    }
  }
  if (ftruncate(output_fd_, 0) != 0) return;
  lseek(output_fd_, 0, SEEK_SET);
}

void Terminal::Draw() {
  if (LINES < kScreenRows || COLS < kScreenColumns) {
    DrawNotice();
    return;
  }
  if (!have_model_) {
    refresh();
    FlushOutput();
    return;
  }
  const int top = (LINES - kScreenRows) / 2;
  const int left = (COLS - kScreenColumns) / 2;
  if (!shown_valid_) {
    attrset(A_NORMAL);
    erase();  // the margins in the terminal's own colours
  }
  for (int r = 0; r < kScreenRows; ++r)
    for (int c = 0; c < kScreenColumns; ++c)
      if (!shown_valid_ || shown_[r][c] != model_[r][c]) DrawCell(top + r, left + c, model_[r][c]);
  shown_ = model_;
  shown_valid_ = true;
  move(top + cursor_row_ - 1, left + cursor_column_ - 1);
  refresh();
  FlushOutput();  // one update, one write
}

void Terminal::DrawNotice() {
  shown_valid_ = false;
  attrset(A_NORMAL);
  erase();
  const char* text = static_cast<int>(std::strlen(kNotice)) <= COLS ? kNotice : kShortNotice;
  int length = static_cast<int>(std::strlen(text));
  if (length > COLS) length = COLS;
  const int row = LINES / 2;
  const int column = (COLS - length) / 2;
  mvaddnstr(row, column, text, length);
  refresh();
  FlushOutput();
}

short Terminal::PairFor(int foreground, int background) {
  short& pair = pairs_[foreground][background];
  if (pair != 0) return pair;
  if (next_pair_ < COLOR_PAIRS) {
    short fg = static_cast<short>(kCursesColours[foreground & 7] + ((foreground & 8) ? 8 : 0));
    init_pair(next_pair_, fg, kCursesColours[background & 7]);
    pair = next_pair_++;
    return pair;
  }
  // Out of pairs: the same background at least.
  for (const auto& row : pairs_)
    if (row[background] != 0) return row[background];
  return 0;
}

void Terminal::DrawCell(int row, int column, Cell cell) {
  const int foreground = cell.attr & 0x0F;
  const int background = (cell.attr >> 4) & 0x07;
  attr_t attributes = A_NORMAL;
  short pair = 0;
  if (colours_) {
    if (bright_colours_) {
      pair = PairFor(foreground, background);
    } else {
      pair = PairFor(foreground & 7, background);
      if (foreground & 8) attributes |= A_BOLD;
    }
  } else {
    if (background != 0) attributes |= A_REVERSE;
    if (foreground & 8) attributes |= A_BOLD;
  }
  if (cell.attr & 0x80) attributes |= A_BLINK;

  if (utf8_) {
    wchar_t text[2] = {glyphs_[cell.ch], L'\0'};
    cchar_t wide{};
    setcchar(&wide, text, attributes, pair, nullptr);
    mvadd_wch(row, column, &wide);
    return;
  }
  chtype ch = '?';
  char32_t glyph = cell.ch == 0 ? U' ' : kCp437Glyphs[cell.ch];
  if (glyph >= 0x20 && glyph < 0x7F) {
    ch = static_cast<chtype>(glyph);
  } else if (IsBoxGlyph(cell.ch)) {
    ch = NCURSES_ACS(kBoxAcs[cell.ch - 179]);
  }
  mvaddch(row, column, ch | attributes | COLOR_PAIR(pair));
}

}  // namespace velmorin
