// LVSCALER: scales one DOOM level in a PWAD file by a typed factor.

#include "scaler/flow.h"
#include "toolkit/terminal.h"

int main() {
  auto device = lv::OpenConsoleDevice();
  lv::Console console(device->display(), device->keyboard(), device->outputRedirected());
  lv::Files files;
  lv::Run run{console, files, lv::kScalerModule, lv::kScalerTraceReturnRow};
  return lv::ExitStatus(lv::Conclude(run, lv::RunScaler));
}
