#pragma once
// What the Windows host layer's parts share: text at the edge (UTF-8 inside,
// UTF-16 for the wide-character API), the run-time errors of GetLastError
// codes, and the console events (Ctrl+C, Ctrl+Break, the window closing).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "toolkit/host/host.h"

namespace lv::host::win {

// UTF-8 to UTF-16; false when `text` is not valid UTF-8.
bool Wide(std::string_view text, std::wstring& wide);
// A host path for the API: "/" becomes "\"; false when it is not valid UTF-8.
bool WidePath(std::string_view path, std::wstring& wide);
// UTF-16 to UTF-8.
std::string Narrow(std::wstring_view wide);

// The run-time error number for the GetLastError code `code` met in
// `operation`.
Failure ErrorFor(Operation operation, DWORD code);

// ------------------------------------------------------------ console events

// Set on every Ctrl+C or Ctrl+Break that the console device takes as a break,
// so that a wait for input or for a child program wakes up (manual reset:
// whoever waits resets it).
HANDLE BreakEvent();
// True while the console device catches Ctrl+C (as the POSIX side's SIGINT
// handler): a Ctrl+C held back meanwhile is then a break, else the end of the
// process.
bool BreaksCaught();
// A Ctrl+C or Ctrl+Break that was held back, delivered now as it would have
// been when it came.
void DeliverBreak();

}  // namespace lv::host::win

namespace lv::host::win {
// One argument as the C runtime of the started program splits it back out
// of its command line.
std::wstring QuoteArgument(std::wstring_view argument);
}  // namespace lv::host::win
