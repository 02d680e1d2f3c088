// Figures for the console: the cost of formatting and printing numbers into
// the screen model, and what a million file-position traces write to a
// pseudo-terminal through the real terminal display.
//
//   console_bench [count]      count of values and traces, a million by default

#ifdef __APPLE__
#include <util.h>
#else
#include <pty.h>
#endif
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/doubles.h"
#include "toolkit/console.h"
#include "toolkit/host/posix/descriptor.h"
#include "toolkit/displays.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time since `start` in nanoseconds, divided by the count of loop turns: the mean cost of one
// turn.
double NsPer(Clock::time_point start, long count) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(count);
}

// File positions as the passes show them: a few hundred bytes to some MiB.
int64_t Position(long i) { return 12 + 4 * static_cast<int64_t>(i); }

// One table line: the label left-aligned in 44 columns, the figure to one decimal in 9 columns.
void Row(const char* what, double ns) { std::printf("  %-44s %9.1f ns\n", what, ns); }

// Times each call in a tight loop of `count` turns against the screen model, with a display that
// does nothing, so the figures leave out any terminal output.
void ModelFigures(long count) {
  std::printf("Into the screen model (display does nothing), %ld values each:\n", count);
  // Sums the lengths of the formatted strings so that the results of the formatting are used; see
  // the test at the end.
  size_t sink = 0;

  auto start = Clock::now();
  for (long i = 0; i < count; ++i) sink += lv::FormatWholeNumber(Position(i)).size();
  Row("FormatWholeNumber", NsPer(start, count));

  start = Clock::now();
  // Taking the position modulo 16777216 (2^24) keeps it in the range where every whole number is
  // exact as a float, so these values stay whole.
  for (long i = 0; i < count; ++i) sink += lv::FormatNumber(static_cast<float>(Position(i) % 16777216)).size();
  Row("FormatNumber, whole values", NsPer(start, count));

  start = Clock::now();
  // i * 0.37 + 0.01 gives values with a fraction; for example, i = 3 gives about 1.12.
  for (long i = 0; i < count; ++i) sink += lv::FormatNumber(static_cast<float>(i) * 0.37f + 0.01f).size();
  Row("FormatNumber, fractional values", NsPer(start, count));

  lv::Display nothing;
  lv::ScriptedKeyboard keyboard;
  lv::Console console(nothing, keyboard);

  start = Clock::now();
  for (long i = 0; i < count; ++i) console.MoveCursor(2, 72);
  // The cost of a bare MoveCursor is measured on its own and subtracted from the print rows below,
  // because each print there follows one MoveCursor.
  const double move = NsPer(start, count);
  Row("MoveCursor", move);

  start = Clock::now();
  for (long i = 0; i < count; ++i) {
    console.MoveCursor(2, 72);
    console.PrintWholeNumber(Position(i), false);
  }
  Row("PrintWholeNumber (MoveCursor taken off)", NsPer(start, count) - move);

  start = Clock::now();
  for (long i = 0; i < count; ++i) {
    console.MoveCursor(2, 55);
    console.PrintNumber(static_cast<float>(Position(i) % 16777216), false);
  }
  Row("PrintNumber, whole values (MoveCursor off)", NsPer(start, count) - move);

  start = Clock::now();
  for (long i = 0; i < count; ++i) {
    console.MoveCursor(2, 55);
    console.PrintNumber(static_cast<float>(i) * 0.37f + 0.01f, false);
  }
  Row("PrintNumber, fractional (MoveCursor off)", NsPer(start, count) - move);

  // The sum is read in a comparison so that the loops' results count as used and their work cannot
  // be dropped. The space is printed only if the sum happens to equal 42.
  if (sink == 42) std::printf(" ");
}

// Reads the pty's master side until the slave side closes.
struct Drain {
  // The master side of the pty. TerminalFigures opens it and closes it only after the reader
  // thread has been joined.
  int fd;
  // The total of all bytes read. TerminalFigures reads it only after join.
  uint64_t bytes = 0;
  void Run() {
    char chunk[65536];
    for (;;) {
      // Interrupted reads are retried. A zero, or any other error (which is what the master gives
      // once the slave side is closed), ends the loop.
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) bytes += static_cast<uint64_t>(n);
      else if (n < 0 && errno == EINTR) continue;
      else break;
    }
  }
};

// Draws a trace screen through the real terminal display into an 80x25 pseudo-terminal and counts
// the frames and bytes the display writes. Meanwhile a second thread drains the master side.
void TerminalFigures(long count) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    std::perror("openpty");
    return;
  }
  Drain drain{master};
  // Without a reader the pty's buffer would fill up and writes to the slave side would block. The
  // lambda captures drain by reference, so drain must outlive the thread.
  std::thread reader([&] { drain.Run(); });

  uint64_t frames = 0, written = 0;
  double seconds = 0, nsPerPrint = 0;
  {
    // The stream, display and console live in this block so that they are gone before the slave
    // descriptor is closed below.
    lv::host::DescriptorStream out(slave);
    lv::term::TerminalDisplay display(out);
    lv::ScriptedKeyboard keyboard;
    lv::Console console(display, keyboard);
    console.ClearScreen();
    console.SetColours(lv::kYellow, 9);
    console.PrintText(" LVSCALER - trace benchmark", true);
    console.SetColours(lv::kWhite, lv::kBlack);

    // Printing with the real display behind: the cost of Changed included.
    auto start = Clock::now();
    for (long i = 0; i < count; ++i) {
      console.MoveCursor(2, 72);
      console.PrintWholeNumber(Position(i), false);
    }
    // Taken before Flush, so this figure covers the prints and the display's work during them, not
    // the final drawing.
    nsPerPrint = NsPer(start, count);
    console.Flush();
    // These counters are subtracted below, so the frames and bytes reported cover only the trace
    // loop.
    const uint64_t framesBefore = display.frames(), bytesBefore = display.bytesWritten();

    start = Clock::now();
    // i runs from 1 to count so that the last trace shows 100% done: i = count gives count * 100 /
    // count.
    for (long i = 1; i <= count; ++i) {
      console.MoveCursor(2, 55);
      console.PrintText("Current FilePos: ", false);
      console.PrintWholeNumber(Position(i), true);
      console.MoveCursor(14, 1);
      console.PrintText("Vertex", false);
      console.PrintNumber(static_cast<float>(i), false);
      console.PrintText("x:", false);
      console.PrintNumber(static_cast<float>(i % 4096) * 2.0f, false);
      console.PrintText("y:", false);
      console.PrintNumber(-static_cast<float>(i % 3000) * 2.0f, false);
      console.PrintText("          ", true);
      console.PrintNumber(static_cast<float>(i) * 100.0f / static_cast<float>(count), false);
      console.PrintText("% done      ", true);
    }
    console.Flush();
    // Measured after Flush, so the time includes drawing the last frame.
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    frames = display.frames() - framesBefore;
    written = display.bytesWritten() - bytesBefore;
    console.Finish();
  }
  ::close(slave);
  // Closing the slave lets the reader's read end, so join returns. The master is closed only after
  // the reader has stopped using it.
  reader.join();
  ::close(master);

  std::printf("\nThrough the terminal display to a pseudo-terminal of 80x25:\n");
  Row("MoveCursor + PrintWholeNumber, drawn", nsPerPrint);
  std::printf("  %ld traces (9 prints each) in %.2f s: %.0f ns per trace\n", count, seconds,
              seconds * 1e9 / static_cast<double>(count));
  // Bytes per frame is shown as 0 when no frame was written, which avoids a division by zero.
  std::printf("  frames: %llu (%.1f a second), bytes written: %llu (%.0f a frame, %.4f a trace)\n",
              static_cast<unsigned long long>(frames), static_cast<double>(frames) / seconds,
              static_cast<unsigned long long>(written), frames ? static_cast<double>(written) / frames : 0.0,
              static_cast<double>(written) / static_cast<double>(count));
  std::printf("  bytes read from the pty in all: %llu\n", static_cast<unsigned long long>(drain.bytes));
}

}  // namespace

int main(int argc, char** argv) {
  // The count of values and traces is read from the first argument in base 10, and is a million
  // when no argument is given.
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1'000'000;
  ModelFigures(count);
  TerminalFigures(count);
  return 0;
}
