#include "platform/forms/silent_buses.h"

#include <errno.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/forms/bus_probe.h"

namespace {

// A desktop's buses answer in a few milliseconds, and its accessibility bus
// starts in tens of them where the first question starts it; all of them
// that have not answered in this time are taken to be stopped or hung.
constexpr auto Patience = std::chrono::milliseconds(500);

// The bus library's own, and where the toolkit gives up the session bus: an
// address of no known kind fails at once.
constexpr char SessionBusVariable[] = "DBUS_SESSION_BUS_ADDRESS";
constexpr char AccessibilityBusVariable[] = "AT_SPI_BUS_ADDRESS";
constexpr char NoBus[] = "disabled:";

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string SessionBusAddress() {
  std::string address = Environment(SessionBusVariable);
  if (!address.empty()) return address;
  // The bus library's default where the variable is not set.
  const std::string runtime = Environment("XDG_RUNTIME_DIR");
  return runtime.empty() ? std::string() : "unix:path=" + runtime + "/bus";
}

// The accessibility buses that the display names in the root window's
// AT_SPI_BUS property: the bridge connects there on X11 too.
std::vector<std::string> DisplaysAccessibilityBuses() {
  std::vector<std::string> addresses;
  if (Environment("DISPLAY").empty()) return addresses;
  int screen = 0;
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, &screen),
                                                                                &xcb_disconnect);
  if (xcb_connection_has_error(connection.get()) != 0) return addresses;
  static constexpr char Name[] = "AT_SPI_BUS";
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(connection.get(), xcb_intern_atom(connection.get(), 1, sizeof Name - 1, Name),
                            nullptr),
      &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return addresses;
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int skipped = 0; skipped < screen && roots.rem > 0; ++skipped) xcb_screen_next(&roots);
  if (roots.rem == 0) return addresses;
  // As much of it as the bridge reads.
  const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
      xcb_get_property_reply(
          connection.get(),
          xcb_get_property(connection.get(), 0, roots.data->root, atom->atom, XCB_ATOM_STRING, 0, 128), nullptr),
      &std::free);
  if (!property) return addresses;
  const auto* value = static_cast<const char*>(xcb_get_property_value(property.get()));
  const int length = xcb_get_property_value_length(property.get());
  if (length > 0) addresses.emplace_back(value, std::size_t(length));
  return addresses;
}

// Which of the buses the bridge would reach does not answer in time, if any.
std::optional<std::string> SilentBus() {
  const auto deadline = BusProbe::Clock::now() + Patience;
  std::vector<std::string> accessibility;
  // Named in the environment, it is the only one the bridge uses.
  if (std::string named = Environment(AccessibilityBusVariable); !named.empty()) {
    accessibility.push_back(std::move(named));
  }
  if (const std::string address = SessionBusAddress(); !address.empty()) {
    BusProbe session(address, deadline);
    if (accessibility.empty() && session.Result() == BusProbe::State::Answering) {
      // The bridge asks the session's accessibility service where its bus is.
      const auto owned = session.Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameHasOwner", "org.a11y.Bus");
      if (owned && owned->truth) {
        const auto reply = session.Call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
        if (reply && !reply->error && !reply->text.empty()) accessibility.push_back(reply->text);
      }
      if (session.Result() == BusProbe::State::Silent) return "the accessibility bus";
    }
    if (session.Result() == BusProbe::State::Silent) return "the session bus";
  }
  if (Environment(AccessibilityBusVariable).empty()) {
    for (std::string& address : DisplaysAccessibilityBuses()) {
      if (std::find(accessibility.begin(), accessibility.end(), address) == accessibility.end()) {
        accessibility.push_back(std::move(address));
      }
    }
  }
  for (const std::string& address : accessibility) {
    BusProbe bus(address, deadline);
    // Registering with the registry is the bridge's first call there.
    bus.Call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.freedesktop.DBus.Peer", "Ping");
    if (bus.Result() == BusProbe::State::Silent) return "the accessibility bus";
  }
  return std::nullopt;
}

}  // namespace

void KeepToolkitOffSilentBuses() {
  // Drawing off screen (the widget tests), the toolkit starts no bridge.
  const std::string platform = Environment("QT_QPA_PLATFORM");
  if (!platform.empty() && !platform.starts_with("xcb") && !platform.starts_with("wayland")) return;
  const std::optional<std::string> silent = SilentBus();
  if (!silent) return;
  // With no session bus the bridge gives up before it looks for an
  // accessibility bus anywhere else.
  setenv(SessionBusVariable, NoBus, 1);
  unsetenv(AccessibilityBusVariable);
  std::fprintf(stderr, "%s: %s does not answer: going on without accessibility\n", program_invocation_short_name,
               silent->c_str());
}
