// The names Windows' Device Manager shows for the serial ports, from the
// Plug and Play records of the Ports class through SetupAPI: each device's
// friendly name ("USB Serial Port (COM4)"), its maker and its instance id,
// tied to its COMn by the PortName its driver wrote in the device's own
// registry key. The device map stays the list of the ports there are; this
// only names them.
#include <windows.h>
// initguid.h before devguid.h defines GUID_DEVCLASS_PORTS here rather than
// expecting it from a library.
#include <initguid.h>
// setupapi.h and devguid.h need windows.h first.
#include <devguid.h>
#include <setupapi.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "link/port_names_win32.h"
#include "link/serial_backend.h"

namespace {

struct DeviceSetCloser {
  void operator()(void* set) const { SetupDiDestroyDeviceInfoList(set); }
};
using DeviceSetOwner = std::unique_ptr<void, DeviceSetCloser>;

// A string property of the device; empty when it has none.
std::string property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD which) {
  char value[512] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(set, &device, which, &type, reinterpret_cast<BYTE*>(value),
                                         sizeof value - 1, nullptr) ||
      (type != REG_SZ && type != REG_MULTI_SZ))
    return {};
  return value;  // of a REG_MULTI_SZ, the first string
}

// The COMn its driver gave the device, from the device's own key.
std::string portNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  const HKEY key =
      SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == INVALID_HANDLE_VALUE) return {};
  char value[64] = {};
  DWORD size = sizeof value - 1;
  DWORD type = 0;
  const LSTATUS status =
      RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_SZ ? std::string(value) : std::string();
}

}  // namespace

std::vector<PlugAndPlayPort> plugAndPlayPorts() {
  std::vector<PlugAndPlayPort> ports;
  const HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return ports;
  const DeviceSetOwner owner(set);
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(set, index, &device)) break;
    PlugAndPlayPort port;
    port.portName = portNameOf(set, device);
    if (port.portName.empty()) continue;  // a parallel port, or no COMn yet
    port.friendlyName = property(set, device, SPDRP_FRIENDLYNAME);
    if (port.friendlyName.empty()) port.friendlyName = property(set, device, SPDRP_DEVICEDESC);
    port.maker = property(set, device, SPDRP_MFG);
    char id[512] = {};
    if (SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr)) port.deviceIds = id;
    port.deviceIds.push_back(' ');
    port.deviceIds.append(property(set, device, SPDRP_HARDWAREID));
    ports.push_back(std::move(port));
  }
  return ports;
}
