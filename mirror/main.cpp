// LVMIRROR: mirrors one DOOM level in a PWAD file across the X axis.

#include "mirror/flow.h"
#include "toolkit/terminal.h"

int main() {
  auto device = lv::OpenConsoleDevice();
  lv::Console console(device->display(), device->keyboard(), device->outputRedirected());
  lv::Files files;
  lv::Run run{console, files, lv::kMirrorModule, lv::kMirrorTraceReturnRow};
  return lv::ExitStatus(lv::Conclude(run, lv::RunMirror));
}
