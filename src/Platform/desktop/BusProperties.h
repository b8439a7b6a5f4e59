// Small writers for the shapes the desktop's bus interfaces share: a
// string-keyed dictionary of variants (a{sv}) and icon pixmaps (a(iiay),
// ARGB32 in network byte order, as the tray hosts read them).
//
// Thread rules: none of their own; a message belongs to its connection's
// thread.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "imaging/Image.h"

// One property value: a text, a flag or a number.
using BusValue = std::variant<std::string, bool, int32_t>;
using BusProperties = std::vector<std::pair<std::string, BusValue>>;

// Appends `value` as a variant ("v").
int AppendBusValue(sd_bus_message* message, const BusValue& value);
// Appends the properties as a{sv}; with `only` not empty, just the names it
// lists.
int AppendBusProperties(sd_bus_message* message, const BusProperties& properties,
                        const std::vector<std::string>& only = {});

// One pixmap of an icon: its size and ARGB32 bytes, alpha first.
struct SIconPixmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> argb;
};
// The image (straight-alpha BGRA) at its own size, and at each of the
// smaller common tray sizes, so a host picks a sharp one.
std::vector<SIconPixmap> MakeIconPixmaps(const CImage& image);
int AppendIconPixmaps(sd_bus_message* message, const std::vector<SIconPixmap>& pixmaps);
