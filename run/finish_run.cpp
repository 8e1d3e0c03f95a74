#include "run/finish_run.h"

#include "files/file_access.h"
#include "link/serial_link.h"

void finishRun() {
  closeSerialLink();
  closeLineLog();
  closeAllOpenFiles();
}
